export { MarkdownAnswer, answerComponents, markdownTexts, type MarkdownAnswerProps } from "./markdown-answer";

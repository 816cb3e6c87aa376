export { MarkdownAnswer, answerComponents, answerRehypeOptions, markdownTexts, type MarkdownAnswerProps } from "./markdown-answer";

export * from "./ai";
export * from "./answer";
export { useAiAsk, type AiAsk } from "./use-ai-ask";

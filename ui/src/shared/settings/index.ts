export * from "./model";
export * from "./store";
export { useSettings } from "./use-settings";

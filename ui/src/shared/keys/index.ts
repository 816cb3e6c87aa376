export { acceleratorKeys, keyLabelTable } from "./accelerator-keys";
export { Kbd, KbdCombo } from "./kbd";

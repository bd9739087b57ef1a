// The downloads page of the desktop build (empty until it is built).
export { default } from "../catalog/EmptyPage";

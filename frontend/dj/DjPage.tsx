// The DJ page (empty until it is built).
export { default } from "../catalog/EmptyPage";

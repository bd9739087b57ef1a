export { default } from "../EmptyPage";

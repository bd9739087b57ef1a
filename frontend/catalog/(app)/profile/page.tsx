export { default } from "../../EmptyPage";

export { default } from "../../../EmptyPage";

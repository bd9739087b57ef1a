export { default } from "../../../../EmptyPage";

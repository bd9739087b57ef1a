// The "/dj" route.
export { DjPage as default } from "./Console";

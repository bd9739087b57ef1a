// The DJ page's entry: the page itself, loaded lazily, and the controller
// ports that start with the application.
export { installDesktopMidi } from "./midi";

export const loadDjPage = () => import("./DjPage");

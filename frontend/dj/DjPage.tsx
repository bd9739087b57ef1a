// The "/dj" route, with the controller mapping in its console.
import { installConsoleController } from "./controller/console";

installConsoleController();

export { DjPage as default } from "./Console";

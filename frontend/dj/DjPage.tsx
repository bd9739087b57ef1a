// The "/dj" route, with the controller mapping, the library browser and the
// decks' stems and analysis in its console.
import { installBrowser } from "./browser/install";
import { installConsoleController } from "./controller/console";

installConsoleController();
installBrowser();

export { DjPage as default } from "./Console";

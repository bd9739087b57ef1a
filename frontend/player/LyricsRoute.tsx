// The "/lyrics" page: the current entry's lyrics.
import { LyricsPage } from "./views";

export default LyricsPage;

// Every text table of the front end, for the parity test.
import { catalogTable } from "../core/texts";
import { chromeMessages } from "../shell/chrome/chromeMessages";
import { languageMessages } from "../core/LanguageRow";
import { notificationPromptMessages } from "../catalog/notifications/messages";
import { shellMessages } from "../shell/shellMessages";
import { accountMessages } from "../catalog/auth/accountMessages";
import { authMessages, emailAuthMessages } from "../catalog/auth/messages";
import { browserWords, djMessages } from "../dj/messages";
import { pickerMessages } from "../catalog/onboarding/picker";
import { pageMessages } from "../catalog/pages/messages";
import { aiMessages } from "../catalog/pages/AiSearch";
import { allSongsMessages } from "../catalog/pages/AllSongs";
import { feedbackMessages } from "../catalog/pages/Feedback";
import { preferenceMessages } from "../catalog/pages/Preferences";
import { libraryMessages, listMessages, playlistMessages } from "../catalog/library/messages";

export const allTables: Record<string, unknown> = {
  djMessages,
  browserWords,
  catalog: catalogTable,
  authMessages,
  emailAuthMessages,
  shellMessages,
  chromeMessages,
  notificationPromptMessages,
  accountMessages,
  languageMessages,
  libraryMessages,
  playlistMessages,
  listMessages,
  pickerMessages,
  pageMessages,
  aiMessages,
  allSongsMessages,
  feedbackMessages,
  preferenceMessages,
};

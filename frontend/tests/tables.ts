// Every text table of the front end, for the parity test.
import { catalogTable } from "../app/catalog";
import { authMessages, emailAuthMessages } from "../catalog/auth/messages";
import { browserWords, djMessages } from "../dj/messages";

export const allTables: Record<string, unknown> = {
  djMessages,
  browserWords,
  catalog: catalogTable,
  authMessages,
  emailAuthMessages,
};

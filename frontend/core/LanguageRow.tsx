// The language row of the general settings: the current language's own
// name and a button that switches to the other.
import { useLocale, useMessages } from "./i18n";
import { defineMessages, setLocalePreference, type Locale } from "./locale";

export const languageMessages = defineMessages({
  en: { language: "Language", switch: "Switch language" },
  fa: { language: "زبان", switch: "تغییر زبان" },
});

const OWN_NAME: Record<Locale, string> = { en: "English", fa: "فارسی" };
/** The switch names the other language in its own short form. */
const SHORT_NAME: Record<Locale, string> = { en: "EN", fa: "فا" };

export function LanguageRow({ reload }: { reload?: () => void }) {
  const locale = useLocale();
  const t = useMessages(languageMessages);
  const other: Locale = locale === "fa" ? "en" : "fa";
  return (
    <div className="language-row flex items-center justify-between gap-3 border-b border-line py-3">
      <div>
        <p className="text-sm text-fg-3">{t.language}</p>
        <p>{OWN_NAME[locale]}</p>
      </div>
      <button
        type="button"
        lang={other}
        aria-label={`${t.switch}: ${OWN_NAME[other]}`}
        className="rounded-full bg-raised px-4 py-1.5 text-sm hover:bg-active"
        onClick={() => setLocalePreference(other, reload)}
      >
        {SHORT_NAME[other]}
      </button>
    </div>
  );
}

// The start-up locale for components, and table lookup by it.
import { createContext, useContext, type ReactNode } from "react";
import { getCatalog, type Catalog } from "./texts";
import { getAppLocale, pickMessages, type Locale, type MessageTable } from "./locale";

const LocaleContext = createContext<Locale | null>(null);

export function LocaleProvider({ locale, children }: { locale: Locale; children: ReactNode }) {
  return <LocaleContext.Provider value={locale}>{children}</LocaleContext.Provider>;
}

export function useLocale(): Locale {
  return useContext(LocaleContext) ?? getAppLocale();
}

export function useMessages<T>(table: MessageTable<T>): T {
  return pickMessages(table, useLocale());
}

export function useI18n(): Catalog {
  return getCatalog(useLocale());
}

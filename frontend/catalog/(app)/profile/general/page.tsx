// General settings: the interface language.
import { LanguageRow } from "../../../../app/LanguageRow";

export default function GeneralPage() {
  return <LanguageRow />;
}

// General settings: the interface language and the display preferences.
import { LanguageRow } from "../../../../core/LanguageRow";
import { DisplayPreferences } from "../../../pages/Preferences";

export default function GeneralPage() {
  return (
    <>
      <LanguageRow />
      <DisplayPreferences />
    </>
  );
}

// Texts of the window frame.
import { defineMessages } from "../../core/locale";

export const chromeMessages = defineMessages({
  en: {
    back: "Go back",
    forward: "Go forward",
    menu: "Menu",
    dj: "DJ Studio",
    djShort: "DJ",
    djTitle: "Mix like a DJ: two decks, beat sync, stems and effects",
  },
  fa: {
    back: "برگشت",
    forward: "جلو",
    menu: "منو",
    dj: "استودیو دیجی",
    djShort: "DJ",
    djTitle: "مثل یک دیجی میکس کن: دو دک، سینک بیت، استم و افکت",
  },
});

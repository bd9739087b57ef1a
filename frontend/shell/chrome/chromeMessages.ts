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

/** The window buttons' labels: English in both languages. */
export const windowButtons = {
  minimize: "Minimize",
  maximize: "Maximize",
  restore: "Restore",
  close: "Close",
} as const;

/** The header's system figures, the same in both languages. */
export const systemStatsTexts = {
  group: "System use",
  cpu: "CPU",
  cpuTitle: "Processor use (whole computer)",
  ram: "RAM",
  ramTitle: (used: string, total: string) => `Memory in use (whole computer): ${used} of ${total}`,
  disk: "Disk",
  diskTitle: "What Morvink keeps on this computer: songs, stems, analysis, models",
} as const;

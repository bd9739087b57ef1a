// Texts of the Downloads and Storage pages.
import { countOf, defineMessages, toPersianDigits } from "../core/locale";

export const downloadWords = defineMessages({
  en: {
    title: "Downloads Queue",
    done: "done",
    downloading: "downloading",
    waiting: "waiting",
    paused: "paused",
    failed: "failed",
    inQueue: "in queue",
    queuePaused: "Queue paused",
    nothing: "Nothing downloading",
    pauseAll: "Pause all",
    resumeAll: "Resume all",
    clear: "Clear queue",
    clearDone: "Clear finished items",
    empty: "Your queue is empty",
    emptyBody: "Downloads you start from a song, album or playlist show up here.",
    confirm: "Clear download queue?",
    confirmBody: "Pending and paused downloads will be removed from the queue. Songs already downloaded stay.",
    cancel: "Cancel",
    clearNow: "Clear",
    pause: "Pause",
    resume: "Resume",
    remove: "Remove",
    downloaded: "Downloaded",
    offline: "You're offline: the song could not be downloaded",
  },
  fa: {
    title: "صف دانلود",
    done: "تمام‌شده",
    downloading: "در حال دانلود",
    waiting: "در انتظار",
    paused: "متوقف",
    failed: "ناموفق",
    inQueue: "در صف",
    queuePaused: "صف متوقف شده",
    nothing: "دانلودی در جریان نیست",
    pauseAll: "توقف همه",
    resumeAll: "ادامه همه",
    clear: "پاک کردن صف",
    clearDone: "پاک کردن تمام‌شده‌ها",
    empty: "صف خالیه",
    emptyBody: "دانلودهایی که از آهنگ، آلبوم یا پلی‌لیست شروع می‌کنی اینجا نشون داده می‌شن.",
    confirm: "صف دانلود پاک بشه؟",
    confirmBody: "دانلودهای منتظر و متوقف از صف حذف می‌شن. آهنگ‌های دانلودشده می‌مونن.",
    cancel: "لغو",
    clearNow: "پاک کن",
    pause: "توقف",
    resume: "ادامه",
    remove: "حذف",
    downloaded: "دانلود شد",
    offline: "اینترنت وصل نیست: آهنگ دانلود نشد",
  },
});

export type StorageKind = "downloads" | "stems" | "analysis" | "models";

export interface KindWords {
  name: string;
  note: string;
  /** How many items of the kind are stored, with their noun. */
  count: (n: number) => string;
  confirm: string;
}

const persianCount = (noun: string) => (n: number) => toPersianDigits(n) + " " + noun;

export const storageWords = defineMessages<{
  title: string;
  total: string;
  clear: string;
  clearing: string;
  cancel: string;
  empty: string;
  units: [string, string, string, string];
  kinds: Record<StorageKind, KindWords>;
}>({
  en: {
    title: "Storage",
    total: "Used on this Mac",
    clear: "Clear",
    clearing: "Clearing…",
    cancel: "Cancel",
    empty: "Nothing stored",
    units: ["B", "KB", "MB", "GB"],
    kinds: {
      downloads: {
        name: "Downloaded songs",
        note: "Play offline in the player and the DJ.",
        count: (n) => countOf(n, "song", "songs"),
        confirm: "Remove every downloaded song from this Mac? They stay in your library and can be downloaded again.",
      },
      stems: {
        name: "Stems",
        note: "Separated vocals, drums, bass and melody, ready on load.",
        count: (n) => countOf(n, "song", "songs"),
        confirm: "Remove every saved stem? Songs can be separated again in the DJ.",
      },
      analysis: {
        name: "Track analysis",
        note: "Tempo, key, energy and vocals worked out on this Mac.",
        count: (n) => countOf(n, "song", "songs"),
        confirm: "Forget the analysis of every song? It can be run again.",
      },
      models: {
        name: "Model files",
        note: "Downloaded once for stems and analysis.",
        count: (n) => countOf(n, "file", "files"),
        confirm: "Remove the model files? They download again the next time they are needed.",
      },
    },
  },
  fa: {
    title: "فضای ذخیره‌سازی",
    total: "فضای استفاده‌شده روی این مک",
    clear: "پاک کردن",
    clearing: "در حال پاک کردن…",
    cancel: "انصراف",
    empty: "چیزی ذخیره نشده",
    units: ["بایت", "کیلوبایت", "مگابایت", "گیگابایت"],
    kinds: {
      downloads: {
        name: "آهنگ‌های دانلودشده",
        note: "برای پخش آفلاین در پلیر و DJ.",
        count: persianCount("آهنگ"),
        confirm: "همه‌ی آهنگ‌های دانلودشده از این مک حذف بشن؟ توی کتابخونه‌ت می‌مونن و دوباره می‌شه دانلودشون کرد.",
      },
      stems: {
        name: "استم‌ها",
        note: "وکال، درامز، بیس و ملودیِ جداشده، آماده موقع لود.",
        count: persianCount("آهنگ"),
        confirm: "همه‌ی استم‌های ذخیره‌شده حذف بشن؟ دوباره می‌شه توی DJ جداشون کرد.",
      },
      analysis: {
        name: "آنالیز آهنگ‌ها",
        note: "تمپو، کلید، انرژی و وکال که روی این مک محاسبه شده.",
        count: persianCount("آهنگ"),
        confirm: "آنالیز همه‌ی آهنگ‌ها پاک بشه؟ دوباره می‌شه آنالیز کرد.",
      },
      models: {
        name: "فایل‌های مدل",
        note: "یک بار برای استم و آنالیز دانلود می‌شن.",
        count: persianCount("فایل"),
        confirm: "فایل‌های مدل حذف بشن؟ دفعه‌ی بعد که لازم باشن دوباره دانلود می‌شن.",
      },
    },
  },
});

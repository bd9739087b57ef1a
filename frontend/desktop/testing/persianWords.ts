// The Persian words of the desktop pages that take a zero-width non-joiner
// (U+200C, written \u200c here so it can be seen), as standard spelling has
// them. One fixture for every table that carries them.
export const ZWNJ_WORDS: Record<string, string> = {
  "downloads.done": "تمام\u200cشده",
  "downloads.clearDone": "پاک کردن تمام\u200cشده\u200cها",
  "downloads.emptyBody": "دانلودهایی که از آهنگ، آلبوم یا پلی\u200cلیست شروع می\u200cکنی اینجا نشون داده می\u200cشن.",
  "downloads.confirmBody": "دانلودهای منتظر و متوقف از صف حذف می\u200cشن. آهنگ\u200cهای دانلودشده می\u200cمونن.",
  "storage.title": "فضای ذخیره\u200cسازی",
  "storage.total": "فضای استفاده\u200cشده روی این مک",
  "storage.kinds.downloads.name": "آهنگ\u200cهای دانلودشده",
  "storage.kinds.downloads.confirm":
    "همه\u200cی آهنگ\u200cهای دانلودشده از این مک حذف بشن؟ توی کتابخونه\u200cت می\u200cمونن و دوباره می\u200cشه دانلودشون کرد.",
  "storage.kinds.stems.name": "استم\u200cها",
  "storage.kinds.stems.confirm":
    "همه\u200cی استم\u200cهای ذخیره\u200cشده حذف بشن؟ دوباره می\u200cشه توی DJ جداشون کرد.",
  "storage.kinds.analysis.name": "آنالیز آهنگ\u200cها",
  "storage.kinds.analysis.confirm": "آنالیز همه\u200cی آهنگ\u200cها پاک بشه؟ دوباره می\u200cشه آنالیز کرد.",
  "storage.kinds.models.name": "فایل\u200cهای مدل",
  "storage.kinds.models.note": "یک بار برای استم و آنالیز دانلود می\u200cشن.",
  "storage.kinds.models.confirm": "فایل\u200cهای مدل حذف بشن؟ دفعه\u200cی بعد که لازم باشن دوباره دانلود می\u200cشن.",
  "nav.storage.title": "فضای ذخیره\u200cسازی",
  "nav.storage.subtitle": "دانلودها • استم\u200cها • آنالیز",
};

// Texts of the library buttons, sidebar drops and playlist operations.
import { defineMessages, toPersianDigits } from "../../app/locale";

const fa = (n: number) => toPersianDigits(n);

export type CountKind = "songs" | "albums" | "artists" | "playlists" | "podcasts" | "items";

const EN_KIND: Record<CountKind, string> = {
  songs: "songs",
  albums: "albums",
  artists: "artists",
  playlists: "playlists",
  podcasts: "podcasts",
  items: "items",
};
const FA_KIND: Record<CountKind, string> = {
  songs: "آهنگ",
  albums: "آلبوم",
  artists: "هنرمند",
  playlists: "پلی‌لیست",
  podcasts: "پادکست",
  items: "مورد",
};

export const libraryMessages = defineMessages({
  en: {
    addedToLibrary: "Added to your library",
    countAddedToLibrary: (n: number, kind: CountKind) => `${n} ${EN_KIND[kind]} added to your library`,
    pinned: "Pinned",
    countPinned: (n: number) => `${n} items pinned`,
    addedToFavorites: "Added to your favorites",
    countAddedToFavorites: (n: number, kind: CountKind) => `${n} ${EN_KIND[kind]} added to your favorites`,
    pinLimit: "You can’t pin any more",
    saveFailed: "Couldn’t save",
    orderFailed: "Could not save the new order",
    activeLimit: (n: number) =>
      `You already have ${n} sync requests in progress. Wait for one to finish before starting another.`,
    dailyLimit: (n: number) => `You have reached ${n} sync requests in 24 hours. Try again when your allowance resets.`,
  },
  fa: {
    addedToLibrary: "به کتابخانه‌ات اضافه شد",
    countAddedToLibrary: (n: number, kind: CountKind) => `${fa(n)} ${FA_KIND[kind]} به کتابخانه‌ات اضافه شد`,
    pinned: "سنجاق شد",
    countPinned: (n: number) => `${fa(n)} مورد سنجاق شد`,
    addedToFavorites: "به علاقه‌مندی‌هایت اضافه شد",
    countAddedToFavorites: (n: number, kind: CountKind) => `${fa(n)} ${FA_KIND[kind]} به علاقه‌مندی‌هایت اضافه شد`,
    pinLimit: "دیگر نمی‌توانی موردی سنجاق کنی",
    saveFailed: "ذخیره نشد",
    orderFailed: "ترتیب تازه ذخیره نشد",
    activeLimit: (n: number) =>
      `الان ${fa(n)} درخواست همگام‌سازی در جریان داری. صبر کن یکی تمام شود و بعد درخواست تازه بده.`,
    dailyLimit: (n: number) => `به سقف ${fa(n)} درخواست همگام‌سازی در ۲۴ ساعت رسیدی. وقتی سهمیه‌ات تازه شد دوباره امتحان کن.`,
  },
});

export const playlistMessages = defineMessages({
  en: {
    alreadyInOne: (name: string) => `Already in “${name}”`,
    allAlreadyIn: (n: number, name: string) => `All ${n} songs are already in “${name}”`,
    addedTo: (name: string) => `Added to “${name}”`,
    countAddedTo: (n: number, name: string) => `${n} songs added to “${name}”`,
    alreadyThere: (d: number) => ` · ${d} already there`,
    notAdded: (f: number) => ` · ${f} not added`,
    addFailed: "Couldn't add to the playlist",
    createFailed: "Couldn't create the playlist",
    removeFailed: "Couldn't remove from the playlist",
    libraryFailed: "Couldn't update your library",
    removedFrom: (name: string) => `Removed from “${name}”`,
    removedFromLibrary: "Removed from your library",
    armDelete: "Tap again to delete",
    deleting: "Deleting…",
    deleted: "Playlist deleted",
    deleteFailed: "Couldn’t delete the playlist",
    deletePlaylist: "Delete Playlist",
    newPlaylist: "New Playlist",
  },
  fa: {
    alreadyInOne: (name: string) => `از قبل در «${name}» هست`,
    allAlreadyIn: (n: number, name: string) => `هر ${fa(n)} آهنگ از قبل در «${name}» هستند`,
    addedTo: (name: string) => `به «${name}» اضافه شد`,
    countAddedTo: (n: number, name: string) => `${fa(n)} آهنگ به «${name}» اضافه شد`,
    alreadyThere: (d: number) => ` · ${fa(d)} از قبل بود`,
    notAdded: (f: number) => ` · ${fa(f)} اضافه نشد`,
    addFailed: "به پلی‌لیست اضافه نشد",
    createFailed: "پلی‌لیست ساخته نشد",
    removeFailed: "از پلی‌لیست حذف نشد",
    libraryFailed: "کتابخانه‌ات به‌روز نشد",
    removedFrom: (name: string) => `از «${name}» حذف شد`,
    removedFromLibrary: "از کتابخانه‌ات حذف شد",
    armDelete: "برای حذف دوباره بزن",
    deleting: "در حال حذف…",
    deleted: "پلی‌لیست حذف شد",
    deleteFailed: "پلی‌لیست حذف نشد",
    deletePlaylist: "حذف پلی‌لیست",
    newPlaylist: "پلی‌لیست تازه",
  },
});

export const listMessages = defineMessages({
  en: {
    selected: (n: number) => `${n} selected`,
    addToQueue: "Add to queue",
    addedToQueueOne: "Added to queue",
    addedToQueue: (n: number) => `${n} songs added to queue`,
    addToLibrary: "Add to library",
    clear: "Clear",
    playCount: (n: number) => `Play ${n} songs`,
    queueCount: (n: number) => `Add ${n} songs to Queue`,
    playlistCount: (n: number) => `Add ${n} songs to Playlist`,
    removeCount: (n: number) => `Remove ${n} songs from this playlist`,
    listName: (n: number) => `${n} songs`,
    play: "Play",
    shuffle: "Shuffle",
    addToQueueItem: "Add to Queue",
    addToPlaylist: "Add to Playlist",
    goToArtist: "Go to Artist",
    goToAlbum: "Go to Album",
    moreOptions: "More options",
    draggable: "Draggable item",
  },
  fa: {
    selected: (n: number) => `${fa(n)} انتخاب شد`,
    addToQueue: "افزودن به صف",
    addedToQueueOne: "به صف اضافه شد",
    addedToQueue: (n: number) => `${fa(n)} آهنگ به صف اضافه شد`,
    addToLibrary: "افزودن به کتابخانه",
    clear: "پاک کردن",
    playCount: (n: number) => `پخش ${fa(n)} آهنگ`,
    queueCount: (n: number) => `افزودن ${fa(n)} آهنگ به صف`,
    playlistCount: (n: number) => `افزودن ${fa(n)} آهنگ به پلی‌لیست`,
    removeCount: (n: number) => `حذف ${fa(n)} آهنگ از این پلی‌لیست`,
    listName: (n: number) => `${fa(n)} آهنگ`,
    play: "پخش",
    shuffle: "پخش تصادفی",
    addToQueueItem: "افزودن به صف",
    addToPlaylist: "افزودن به پلی‌لیست",
    goToArtist: "رفتن به هنرمند",
    goToAlbum: "رفتن به آلبوم",
    moreOptions: "گزینه‌های بیشتر",
    draggable: "مورد کشیدنی",
  },
});

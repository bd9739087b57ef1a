// What the system's media controls show of the current song.
import type { Track } from "../context";

export const PLACEHOLDER_COVER = "https://dl.morvink.app/icons/placeholders/song-cover.png";

export function mediaSessionFields(
  item: Track | null,
  texts: { unknownTrack: string; unknownArtist: string; album: string },
  title: string,
  artist: string,
  album: string,
  artwork: string,
) {
  return {
    title: title || texts.unknownTrack,
    artist: artist || texts.unknownArtist,
    album: album || texts.album,
    artwork: [{ src: artwork || PLACEHOLDER_COVER, sizes: "512x512" }],
    key: JSON.stringify([item?.id ?? null, title, artist, album, artwork]),
  };
}

// The drag data type of a DJ track dragged onto a deck or the timeline; its
// data is the track record as JSON.
export const DRAG_TYPE = "application/x-morvink-dj-track";

// The rep lists of the Team tab, read from local storage once when the front end starts and written back
// whole after every change.
import { create } from "zustand";
import { readKey, writeKey } from "../../lib/storage";
import { readRepLists, type RepLists, TEAMS_KEY } from "./team-model";

interface TeamState {
  lists: RepLists;
  change(next: (lists: RepLists) => RepLists): void;
}

export const teamStore = create<TeamState>((set, get) => ({
  lists: readRepLists(readKey(TEAMS_KEY)),
  change: (next) => {
    const lists = next(get().lists);
    writeKey(TEAMS_KEY, JSON.stringify(lists));
    set({ lists });
  },
}));

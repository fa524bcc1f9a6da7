import * as Dialog from "@radix-ui/react-dialog";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import * as files from "../bridge/files";
import { FileChooser } from "./FileChooser";

describe("the page's file chooser", () => {
  it("asks before a save names an existing file, however it is picked", async () => {
    vi.spyOn(files, "listFolder").mockResolvedValue({
      path: "/home/me/Reports",
      parent: "/home/me",
      entries: [{ name: "bundle.json", dir: false, size: 10 }],
    });
    const done = vi.fn();
    render(
      <Dialog.Root open>
        <Dialog.Content>
          <FileChooser
            request={{ id: 1, type: "save", defaultPath: "/home/me/Reports/", resolve: () => {} }}
            done={done}
          />
        </Dialog.Content>
      </Dialog.Root>,
    );
    fireEvent.doubleClick(await screen.findByRole("button", { name: /bundle\.json/ }));
    await screen.findByText("Replace bundle.json?");
    expect(done).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Replace" }));
    expect(done).toHaveBeenCalledWith("/home/me/Reports/bundle.json");
  });
});

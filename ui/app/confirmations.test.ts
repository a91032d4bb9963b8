import { describe, expect, it, vi } from "vitest";
import { Confirmations, confirmAndQuit, EXIT_CONFIRMATION } from "./confirmations";

const request = (title: string) => ({ context: "测试", title, message: "", confirmLabel: "好" });

describe("confirmations", () => {
  it("a newer request answers the one it replaces with no; the shown one gets the user's answer", async () => {
    const confirmations = new Confirmations();
    const first = confirmations.request(request("一"));
    const second = confirmations.request(request("二"));
    expect(await first).toBe(false);
    expect(confirmations.getSnapshot()?.title).toBe("二");
    confirmations.answer(true);
    expect(await second).toBe(true);
    expect(confirmations.getSnapshot()).toBeNull();
  });

  it("an open request is answered no when the App goes away", async () => {
    const confirmations = new Confirmations();
    const open = confirmations.request(request("一"));
    confirmations.dispose();
    expect(await open).toBe(false);
  });

  it.each([
    { answer: false, quit: () => Promise.resolve(), quits: 0, errors: [] },
    { answer: true, quit: () => Promise.resolve(), quits: 1, errors: [] },
    { answer: true, quit: () => Promise.reject("退出失败"), quits: 1, errors: ["退出失败"] },
  ])(
    "quitting from the tray asks first: answer $answer quits $quits time(s)",
    async ({ answer, quit, quits, errors }) => {
      const quitApp = vi.fn(quit);
      const asked: unknown[] = [];
      const shown: unknown[] = [];
      await confirmAndQuit(
        { quitApp },
        async (question) => {
          asked.push(question);
          return answer;
        },
        (error) => shown.push(error),
      );
      expect(asked).toEqual([EXIT_CONFIRMATION]);
      expect(quitApp).toHaveBeenCalledTimes(quits);
      expect(shown).toEqual(errors);
    },
  );
});

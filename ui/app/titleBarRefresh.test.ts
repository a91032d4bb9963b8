import { describe, expect, it, vi } from "vitest";
import type { ManagementPanel } from "../components/panels/PanelHost";
import { deferred } from "../native/testing/fakeHost";
import {
  refreshLabel,
  refreshTarget,
  TitleBarRefresh,
  type RefreshTarget,
  type TitleBarRefreshHost,
} from "./titleBarRefresh";

function harness(target: RefreshTarget, change: Partial<TitleBarRefreshHost> = {}) {
  const calls: string[] = [];
  const toasts: string[] = [];
  const errors: unknown[] = [];
  const step = (name: string) => async () => void calls.push(name);
  const refresh = new TitleBarRefresh({
    target: () => target,
    refreshNodes: step("nodes"),
    reloadDownloads: step("downloads"),
    reloadSettings: step("settings"),
    refreshSite: step("site"),
    currentSiteLabel: () => "Kimi",
    showToast: (text) => toasts.push(text),
    showError: (error) => errors.push(error),
    ...change,
  });
  return { refresh, calls, toasts, errors };
}

describe("the title bar's refresh", () => {
  it.each<[RefreshTarget, string, string, string[]]>([
    ["site", "刷新当前对话", "site", ["已刷新 Kimi 当前页面"]],
    ["downloads", "刷新下载记录", "downloads", ["下载记录已刷新"]],
    ["settings", "重新读取设置", "settings", ["设置已重新读取"]],
    ["nodes", "更新代理节点", "nodes", []],
  ])("in front of %s it is named %s and refreshes that", async (target, label, action, toasts) => {
    expect(refreshLabel(target)).toBe(label);
    const harnessed = harness(target);
    await harnessed.refresh.run();
    expect(harnessed.calls).toEqual([action]);
    expect(harnessed.toasts).toEqual(toasts);
  });

  it("a press while a refresh runs does nothing; the flag clears after a failure, which is shown", async () => {
    const reload = deferred<void>();
    const refreshSite = vi.fn(() => reload.promise);
    const { refresh, errors } = harness("site", { refreshSite });
    const first = refresh.run();
    expect(refresh.getSnapshot()).toBe(true);
    await refresh.run();
    expect(refreshSite).toHaveBeenCalledTimes(1);
    reload.reject("刷新失败");
    await first;
    expect(errors).toEqual(["刷新失败"]);
    expect(refresh.getSnapshot()).toBe(false);
  });

  it.each<[ManagementPanel | null, boolean, RefreshTarget]>([
    [null, false, "site"],
    [null, true, "nodes"],
    ["downloads", true, "downloads"],
    ["settings", false, "settings"],
  ])("with panel %s open and the site waiting for a proxy %s, it refreshes %s", (panel, waits, target) => {
    expect(refreshTarget(panel, waits)).toBe(target);
  });

  it("the nodes' update keeps its own busy flag", async () => {
    const refreshNodes = vi.fn(() => Promise.resolve());
    const { refresh } = harness("nodes", { refreshNodes });
    const updating = refresh.run();
    expect(refresh.getSnapshot()).toBe(false);
    await updating;
    expect(refreshNodes).toHaveBeenCalledTimes(1);
  });
});

import { describe, expect, it, vi } from "vitest";
import { fallbackAppConfig, type AppConfig, type UiPreferences } from "../../native/nativeApi";
import { SettingsActions, type SettingsApi } from "./settingsActions";
import type { UpdateConfirmation } from "./updateFlow";

function harness(api: Partial<SettingsApi> = {}, answer = true) {
  const toasts: string[] = [];
  const confirmations: UpdateConfirmation[] = [];
  const saves: Array<Partial<UiPreferences>> = [];
  const calls: string[] = [];
  let config: AppConfig | null = { ...fallbackAppConfig(), shortcut: "Ctrl+Alt+A" };
  const manager = {
    clearSite: vi.fn(async () => {
      calls.push("clearSite");
    }),
    rebuild: vi.fn(async () => {
      calls.push("rebuild");
    }),
  };
  const fullApi: SettingsApi = {
    setAutostart: vi.fn(() => Promise.resolve()),
    registerShortcut: vi.fn(() => Promise.resolve()),
    clearShortcut: vi.fn(() => Promise.resolve()),
    ...api,
  };
  const actions = new SettingsActions({
    api: fullApi,
    showToast: (text) => toasts.push(text),
    updateConfig: (change) => {
      config = change(config);
    },
    savePreferences: async (change) => {
      saves.push(change);
    },
    requestConfirmation: async (request) => {
      confirmations.push(request);
      calls.push("confirm");
      return answer;
    },
    manager: () => manager,
    currentSite: () => ({ id: "kimi", label: "Kimi" }),
  });
  return { actions, api: fullApi, toasts, confirmations, saves, calls, manager, config: () => config };
}

describe("clearing the current site's login data", () => {
  it("asks first, then clears and reopens the site at its start address", async () => {
    const h = harness();
    await h.actions.clearCurrentAiLoginData();
    expect(h.confirmations).toEqual([
      {
        context: "登录数据",
        title: "清除 Kimi 登录数据？",
        message: "仅清除 Kimi 的 Cookie、缓存和登录状态。其他 AI 账号、代理节点及窗口设置会保留。",
        confirmLabel: "清除并退出登录",
        tone: "danger",
      },
    ]);
    expect(h.calls).toEqual(["confirm", "clearSite", "rebuild"]);
    expect(h.manager.rebuild).toHaveBeenCalledWith("kimi", false);
    expect(h.toasts).toEqual(["已清除 Kimi 登录数据"]);
  });

  it("clears nothing when the user declines", async () => {
    const h = harness({}, false);
    await h.actions.clearCurrentAiLoginData();
    expect(h.calls).toEqual(["confirm"]);
    expect(h.toasts).toEqual([]);
  });

  it("shows a failed step and keeps what was done", async () => {
    const h = harness();
    h.manager.rebuild.mockRejectedValue("AI WebView 不可用");
    await h.actions.clearCurrentAiLoginData();
    expect(h.manager.clearSite).toHaveBeenCalledOnce();
    expect(h.toasts).toEqual(["AI WebView 不可用"]);
  });

  it("makes the site anew after a failed clear, which has closed its page, and shows the failure", async () => {
    const h = harness();
    h.manager.clearSite.mockRejectedValue("清除失败");
    await h.actions.clearCurrentAiLoginData();
    expect(h.manager.rebuild).toHaveBeenCalledWith("kimi", false);
    expect(h.toasts).toEqual(["清除失败"]);
  });
});

describe("preference actions", () => {
  it("the shortcut is registered, or cleared for the empty text; a refusal is shown and passed on", async () => {
    const h = harness();
    await h.actions.setShortcutPreference("Ctrl+Shift+K");
    expect(h.api.registerShortcut).toHaveBeenCalledWith("Ctrl+Shift+K");
    expect(h.config()?.shortcut).toBe("Ctrl+Shift+K");
    await h.actions.setShortcutPreference("");
    expect(h.api.clearShortcut).toHaveBeenCalledOnce();
    expect(h.api.registerShortcut).toHaveBeenCalledOnce();
    expect(h.config()?.shortcut).toBeNull();

    const refused = harness({ registerShortcut: vi.fn(() => Promise.reject("快捷键需要至少一个修饰键和一个按键")) });
    await expect(refused.actions.setShortcutPreference("A")).rejects.toBe("快捷键需要至少一个修饰键和一个按键");
    expect(refused.toasts).toEqual(["快捷键需要至少一个修饰键和一个按键"]);
    expect(refused.config()?.shortcut).toBe("Ctrl+Alt+A");
  });

  it("start at login changes the copy only after the native side agreed", async () => {
    const h = harness({ setAutostart: vi.fn(() => Promise.reject("无法写入自启动文件")) });
    await h.actions.setAutostartPreference(false);
    expect(h.config()?.autostart).toBe(true);
    expect(h.toasts).toEqual(["无法写入自启动文件"]);
  });

  it("opacity, dark mode and order change the copy at once and save one field each", () => {
    const h = harness();
    h.actions.setOpacityPreference(0.6);
    h.actions.setDarkModePreference(true);
    h.actions.setAiOrderPreference(["kimi", "deepseek", "doubao", "qwen", "chatgpt", "gemini", "grok"]);
    expect(h.config()).toMatchObject({
      opacity: 0.6,
      darkMode: true,
      aiOrder: ["kimi", "deepseek", "doubao", "qwen", "chatgpt", "gemini", "grok"],
    });
    expect(h.saves).toEqual([
      { opacity: 0.6 },
      { darkMode: true },
      { aiOrder: ["kimi", "deepseek", "doubao", "qwen", "chatgpt", "gemini", "grok"] },
    ]);
  });
});

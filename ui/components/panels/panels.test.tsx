import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { DownloadItem, ProxyNode } from "../../native/nativeApi";
import { downloadGoesDirect } from "../../model/downloadFormat";
import { INITIAL_UPDATE_STATE, type UpdateState } from "../../model/updateState";
import { confirmableName, DownloadSaveDialog } from "./DownloadSaveDialog";
import { DownloadsPage } from "./DownloadsPage";
import { NodesPage } from "./NodesPage";
import { SettingsPage, type SettingsPageProps } from "./SettingsPage";
import { DesktopAbilitiesContext, OFFERED_ABILITIES } from "../desktopAbilities";
import { TopBar } from "../TopBar";
import { releaseDateText, UpdateTiles } from "./UpdateTiles";

const noop = () => {};

/** The visible text of rendered markup, with tags dropped. */
function text(html: string): string {
  return html.replace(/<[^>]+>/g, "|").replace(/\|+/g, "|");
}

function node(name: string, port = 443): ProxyNode {
  return { name, nodeType: "vmess", server: `${name}.example`, port, raw: {} };
}

function nodesPage(props: Partial<Parameters<typeof NodesPage>[0]> = {}) {
  return renderToStaticMarkup(
    <NodesPage
      nodes={[]}
      status="connecting"
      refreshingNodes={false}
      onSelectNode={noop}
      onRefreshSubscription={noop}
      onTestConnectivity={noop}
      onSelectFastest={noop}
      {...props}
    />,
  );
}

describe("NodesPage", () => {
  it("shows 未配置 and the empty list without nodes, even while connecting", () => {
    const html = nodesPage();
    expect(text(html)).toContain("|未配置 · 0 个节点|");
    expect(html).toContain('class="node-empty"');
  });

  it("marks the current node and shows the port", () => {
    const html = nodesPage({ nodes: [node("hk"), node("jp", 8443)], currentNode: "jp", status: "ok" });
    expect(text(html)).toContain("运行中 · 2 个节点");
    expect(html.match(/class="node-row active" aria-pressed="true"/g)).toHaveLength(1);
    expect(text(html)).toContain("|jp|当前|vmess · jp.example|当前节点|端口|8443|");
    expect(html).toContain('class="node-status-dot ok"');
  });

  it("shows the port range of a node that hops over ports", () => {
    const hopping = { ...node("hy"), nodeType: "hysteria2", raw: { ports: "443,20000-30000" } };
    expect(text(nodesPage({ nodes: [hopping] }))).toContain("|端口|443,20000-30000|");
  });

  it("disables the update while refreshing and spins its icon", () => {
    const html = nodesPage({ refreshingNodes: true });
    expect(html).toMatch(/<button type="button" class="toolbar-action" disabled="" aria-busy="true">/);
    expect(html).toContain("refresh-spin");
    expect(text(html)).toContain("|更新中|");
  });

  it.each([
    [false, true],
    [true, false],
  ])("with a core that cannot run (%s) offers fetching the nodes again: %s", (coreUnusable, offered) => {
    const html = nodesPage({ status: "error", reason: "找不到代理核心程序", coreUnusable });
    expect(text(html).includes("|更新代理节点|")).toBe(offered);
    expect(text(html)).toContain("|测试连通性|");
  });
});

function download(id: string, change: Partial<DownloadItem>): DownloadItem {
  return {
    id,
    fileName: `${id}.zip`,
    path: `/home/u/Downloads/${id}.zip`,
    sourceLabel: "ai-qwen",
    status: "downloading",
    receivedBytes: 512,
    totalBytes: 2048,
    createdAt: 0,
    ...change,
  };
}

function downloadsPage(items: DownloadItem[]) {
  return renderToStaticMarkup(
    <DownloadsPage
      items={items}
      onCancel={noop}
      onRemove={noop}
      onClearFinished={noop}
      onOpenFile={noop}
      onShowInFolder={noop}
    />,
  );
}

describe("DownloadsPage", () => {
  it("shows the empty state with the clear button disabled", () => {
    const html = downloadsPage([]);
    expect(text(html)).toContain("0 条下载记录");
    expect(text(html)).toContain("暂无下载|AI 网页下载的文件会通过代理保存到系统“下载”目录");
    expect(html).toMatch(/class="download-clear-action" disabled=""/);
  });

  it("shows a running download's size and per cent, and one without a total as indeterminate", () => {
    const html = downloadsPage([download("a", {}), download("b", { totalBytes: null })]);
    expect(text(html)).toContain("2 个文件正在通过代理下载");
    expect(text(html)).toContain("|a.zip|通义千问|");
    expect(text(html)).toContain("|512 B / 2.0 KB|25%|");
    expect(html).toContain('style="width:25%"');
    expect(html).toContain('class="download-progress indeterminate"');
    expect(text(html)).toContain("|512 B 已下载|");
    expect(html).toMatch(/class="download-clear-action" disabled=""/);
    expect(html).toContain('aria-label="取消下载 a.zip"');
  });

  it("offers open, folder and remove for a completed file; a failure shows its error", () => {
    const html = downloadsPage([
      download("done", { status: "completed", completedAt: 1 }),
      download("bad", { status: "failed", error: "连接被重置" }),
      download("wait", { status: "queued", totalBytes: null }),
    ]);
    expect(html).toContain('aria-label="打开 done.zip"');
    expect(html).toContain('aria-label="打开 done.zip 所在位置"');
    expect(html).toContain('aria-label="移除 done.zip 记录"');
    expect(html).not.toContain('aria-label="打开 bad.zip"');
    expect(text(html)).toContain("|连接被重置|");
    expect(text(html)).toContain("|准备代理下载|");
    expect(html).not.toMatch(/class="download-clear-action" disabled/);
  });
});

describe("DownloadSaveDialog", () => {
  it("confirms only a name with something left after trimming, and never while busy", () => {
    expect(confirmableName("  报告.pdf ", false)).toBe("报告.pdf");
    expect(confirmableName("   ", false)).toBeNull();
    expect(confirmableName("报告.pdf", true)).toBeNull();
  });

  it("while busy disables every control and says the task is being created", () => {
    const html = renderToStaticMarkup(
      <DownloadSaveDialog
        request={{ id: "1", fileName: "a.pdf", directory: "/home/u/下载", sourceLabel: "ai-kimi" }}
        busy
        direct={false}
        onCancel={noop}
        onConfirm={noop}
      />,
    );
    expect(html.match(/disabled=""/g)).toHaveLength(4);
    expect(text(html)).toContain("正在创建任务");
    expect(html).toContain('title="/home/u/下载"');
  });

  it("names the site that asked, which may not be the one shown", () => {
    const html = renderToStaticMarkup(
      <DownloadSaveDialog
        request={{ id: "1", fileName: "a.pdf", directory: "/home/u/下载", sourceLabel: "ai-qwen" }}
        busy={false}
        direct={false}
        onCancel={noop}
        onConfirm={noop}
      />,
    );
    expect(text(html)).toContain("|来源网站|通义千问|");
  });

  it("says which way the file goes: direct from a direct site while the proxy is down, else through the proxy", () => {
    expect(downloadGoesDirect("ai-deepseek", "error")).toBe(true);
    expect(downloadGoesDirect("ai-deepseek", "ok")).toBe(false);
    expect(downloadGoesDirect("ai-chatgpt", "error")).toBe(false);
    expect(downloadGoesDirect("unknown", "error")).toBe(false);
    const dialog = (direct: boolean) =>
      text(
        renderToStaticMarkup(
          <DownloadSaveDialog
            request={{ id: "1", fileName: "a.pdf", directory: "/home/u/下载", sourceLabel: "ai-deepseek" }}
            busy={false}
            direct={direct}
            onCancel={noop}
            onConfirm={noop}
          />,
        ),
      );
    expect(dialog(true)).toContain("|代理不可用，确认后将直接从网站下载|");
    expect(dialog(true)).toContain("|直接下载|");
    expect(dialog(false)).toContain("|确认后将通过当前代理节点下载|");
    expect(dialog(false)).toContain("|通过代理下载|");
  });
});

describe("update tiles", () => {
  const available: UpdateState = {
    phase: "available",
    status: {
      available: true,
      currentVersion: "0.2.0",
      version: "0.3.0",
      notes: "1. 修复代理切换；改进下载。",
      date: "2025-06-01 8:05:09.12 +08:00:00",
    },
    progress: null,
  };

  it("shows a release date the engine cannot parse as given, and a parsable one in Shanghai time", () => {
    expect(releaseDateText("2025-06-01 8:05:09.12 +08:00:00")).toBe("2025-06-01 8:05:09.12 +08:00:00 发布");
    expect(releaseDateText("2025-03-01T16:30:00Z")).toBe("3月2日 00:30 发布");
    expect(releaseDateText(null)).toBeNull();
    const html = renderToStaticMarkup(<UpdateTiles updateState={available} onUpdateAction={noop} />);
    expect(text(html)).toContain("|新版本 0.3.0|2025-06-01 8:05:09.12 +08:00:00 发布|");
    expect(text(html)).toContain("|修复代理切换|改进下载|");
    expect(html).toContain('aria-label="0.3.0 更新说明"');
  });

  it("shows no notes tile without notes and a full bar once downloaded", () => {
    const html = renderToStaticMarkup(
      <UpdateTiles
        updateState={{
          phase: "downloaded",
          status: { ...available.status!, notes: " " },
          progress: null,
          cachedVersion: "0.3.0",
        }}
        onUpdateAction={noop}
      />,
    );
    expect(html).not.toContain("update-notes-tile");
    expect(html).toContain('value="100"');
    expect(text(html)).toContain("|0.3.0 已下载并通过校验|");
  });
});

describe("SettingsPage", () => {
  const props: SettingsPageProps = {
    proxyStatus: "ok",
    hasSubscription: true,
    nodeCount: 3,
    proxyUpdatedAt: "2025-03-01T16:30:00Z",
    refreshingNodes: false,
    autostart: true,
    shortcut: "Ctrl+Alt+A",
    opacity: 0.86,
    darkMode: false,
    aiOrder: ["deepseek", "kimi"],
    orderSites: [
      { id: "deepseek", label: "DeepSeek", mark: null },
      { id: "kimi", label: "Kimi", mark: null },
    ],
    currentSiteLabel: "Kimi",
    updateState: INITIAL_UPDATE_STATE,
    onRefreshSubscription: noop,
    onSetAutostart: noop,
    onRegisterShortcut: async () => {},
    onSetOpacity: noop,
    onSetDarkMode: noop,
    onReorderAi: noop,
    onUpdateAction: noop,
    onClearCurrentAiLoginData: noop,
  };

  it("shows the settings with their current values", () => {
    const html = renderToStaticMarkup(<SettingsPage {...props} />);
    expect(text(html)).toContain("|运行中 · 3 个节点 · 代理更新于 3月2日 00:30|");
    expect(text(html)).toContain("|86%|");
    expect(html).toContain('value="Ctrl+Alt+A"');
    expect(text(html)).toContain("|仅清除 Kimi，其他 AI 账号和软件设置会保留|");
    expect(html).toContain('aria-label="拖动 Kimi 调整顺序"');
    expect(text(html)).toContain("|当前版本可手动检查更新|检查更新|");
    expect(html).toMatch(/aria-label="开机自启" checked=""/);
  });

  it.each([
    [{ globalShortcut: false, sideButtons: false }, "|当前桌面不支持全局快捷键|", true, 'Ctrl+Alt+A"'],
    [{ globalShortcut: true, sideButtons: false }, "|支持键盘组合键|", false, 'Ctrl+Alt+A"'],
    [{ globalShortcut: true, sideButtons: true }, "|支持键盘组合键与 Mouse4 / Mouse5|", false, "Ctrl+Alt+A / Mouse4"],
  ])("says in the shortcut tile what the desktop allows: %o", (allowed, line, disabled, placeholder) => {
    const html = renderToStaticMarkup(
      <DesktopAbilitiesContext value={{ ...OFFERED_ABILITIES, ...allowed }}>
        <SettingsPage {...props} />
      </DesktopAbilitiesContext>,
    );
    expect(text(html)).toContain(line);
    expect(html).toContain(`placeholder="${placeholder}`);
    expect(/aria-label="录制快捷键" disabled=""/.test(html)).toBe(disabled);
  });

  it("while refreshing nodes says so and disables the update", () => {
    const html = renderToStaticMarkup(<SettingsPage {...props} refreshingNodes />);
    expect(text(html)).toContain("|正在获取最新代理节点|");
    expect(html).toMatch(/class="compact-action sync" disabled="" aria-busy="true"/);
  });
});

describe("TopBar", () => {
  it.each([
    [true, "置顶窗口", false],
    [false, "当前桌面不支持窗口置顶", true],
  ])("offers the pin only where the desktop keeps windows on top (%s)", (alwaysOnTop, label, disabled) => {
    const html = renderToStaticMarkup(
      <DesktopAbilitiesContext value={{ ...OFFERED_ABILITIES, alwaysOnTop }}>
        <TopBar
          currentSite={{ id: "kimi", label: "Kimi" } as Parameters<typeof TopBar>[0]["currentSite"]}
          pinned={false}
          maximized={false}
          onOpenDrawer={noop}
          refreshLabel="刷新"
          refreshing={false}
          onRefresh={noop}
          onTogglePinned={noop}
          onMinimize={noop}
          onToggleMaximized={noop}
          onClose={noop}
          onPrepareWindowDrag={noop}
        />
      </DesktopAbilitiesContext>,
    );
    const pin = /<button[^>]*pin-toggle[^>]*>/.exec(html)?.[0] ?? "";
    expect(pin).toContain(`title="${label}"`);
    expect(pin.includes('disabled=""')).toBe(disabled);
  });
});

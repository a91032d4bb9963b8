import { describe, expect, it } from "vitest";
import type { UpdateCheckResult } from "../native/nativeApi";
import {
  COMPLETE_UPDATE_PROGRESS,
  INITIAL_UPDATE_STATE,
  isUpdateBusy,
  parseReleaseNotes,
  updateActionLabel,
  updateProgressValue,
  updateReducer,
  updateStatusText,
  type UpdateAction,
  type UpdateState,
} from "./updateState";

const newer: UpdateCheckResult = {
  available: true,
  currentVersion: "0.2.0",
  version: "0.3.0",
  notes: null,
  date: null,
};
const latest: UpdateCheckResult = { available: false, currentVersion: "0.2.0", version: null, notes: null, date: null };

function run(...actions: UpdateAction[]): UpdateState {
  return actions.reduce(updateReducer, INITIAL_UPDATE_STATE);
}

function view(state: UpdateState) {
  return {
    phase: state.phase,
    text: updateStatusText(state),
    label: updateActionLabel(state),
    bar: updateProgressValue(state),
    busy: isUpdateBusy(state),
  };
}

describe("updateReducer with its texts", () => {
  it("a start with a cached newer package offers the install with a full bar", () => {
    const state = run({ type: "cache-loaded", cache: { downloaded: true, version: "0.3.0" } });
    expect(view(state)).toEqual({
      phase: "downloaded",
      text: "0.3.0 已下载并通过校验",
      label: "安装并重启",
      bar: 100,
      busy: false,
    });
  });

  it("a check finding nothing newer shows the running version", () => {
    expect(view(run({ type: "check-success", status: latest }))).toMatchObject({
      phase: "latest",
      text: "当前已是最新版本 0.2.0",
      label: "检查更新",
    });
  });

  it("a newer release with nothing cached offers the download; with it cached, the install", () => {
    expect(view(run({ type: "check-start" }, { type: "check-success", status: newer }))).toMatchObject({
      phase: "available",
      text: "可更新到 0.3.0",
      label: "下载更新",
    });
    const cached = run(
      { type: "cache-loaded", cache: { downloaded: true, version: "0.3.0" } },
      { type: "check-success", status: newer },
    );
    expect(cached).toMatchObject({ phase: "downloaded", cachedVersion: "0.3.0", progress: COMPLETE_UPDATE_PROGRESS });
    const other = run(
      { type: "cache-loaded", cache: { downloaded: true, version: "0.2.5" } },
      { type: "check-success", status: newer },
    );
    expect(other.phase).toBe("available");
    expect(other.cachedVersion).toBeUndefined();
  });

  it("shows download progress with and without a known percentage", () => {
    const start = run({ type: "check-success", status: newer }, { type: "download-start" });
    expect(view(start)).toMatchObject({ text: "正在下载 0%", label: "下载中 0%", busy: true });
    const known = updateReducer(start, {
      type: "download-progress",
      progress: { phase: "downloading", downloaded: 45, total: 100, percent: 45 },
    });
    expect(view(known)).toMatchObject({ text: "正在下载 45%", label: "下载中 45%", bar: 45 });
    const unknown = updateReducer(start, {
      type: "download-progress",
      progress: { phase: "downloading", downloaded: 45, total: null, percent: null },
    });
    expect(view(unknown)).toMatchObject({ text: "正在下载更新", label: "下载中", bar: 0 });
  });

  it("a failed download returns to the download and forgets the cached version", () => {
    const state = run(
      { type: "cache-loaded", cache: { downloaded: true, version: "0.3.0" } },
      { type: "check-success", status: newer },
      { type: "download-start" },
      { type: "download-error" },
    );
    expect(view(state)).toMatchObject({ phase: "available", label: "下载更新" });
    expect(state.cachedVersion).toBeUndefined();
  });

  it("a failed check falls back to the cached package, else to idle", () => {
    const cached = run(
      { type: "cache-loaded", cache: { downloaded: true, version: "0.3.0" } },
      { type: "check-start" },
      { type: "check-error" },
    );
    expect(cached.phase).toBe("downloaded");
    expect(run({ type: "check-start" }, { type: "check-error" }).phase).toBe("idle");
  });

  it("the preparing event keeps the install phase; an emptied cache returns to idle with the old status", () => {
    const installing = run(
      { type: "check-success", status: newer },
      { type: "cache-loaded", cache: { downloaded: true, version: "0.3.0" } },
      { type: "install-start" },
      { type: "download-progress", progress: { phase: "preparing", downloaded: 9, total: 9, percent: 100 } },
    );
    expect(view(installing)).toMatchObject({
      phase: "installing",
      text: "正在关闭相关进程并准备安装",
      label: "准备安装",
      bar: 100,
    });
    const cleared = updateReducer(installing, { type: "cache-loaded", cache: { downloaded: false } });
    expect(cleared).toEqual({ phase: "idle", status: newer, progress: null });
    expect(updateReducer(installing, { type: "install-error" }).phase).toBe("downloaded");
  });

  it("an empty cache answer leaves a state without cached version as it is", () => {
    const state = run({ type: "check-success", status: latest });
    expect(updateReducer(state, { type: "cache-loaded", cache: { downloaded: false } })).toBe(state);
  });

  it("falls back to the generic line where no version is known", () => {
    expect(updateStatusText(INITIAL_UPDATE_STATE)).toBe("当前版本可手动检查更新");
    expect(updateStatusText({ phase: "available", status: { ...newer, version: null }, progress: null })).toBe(
      "当前版本可手动检查更新",
    );
    expect(updateStatusText({ phase: "downloaded", status: null, progress: null })).toBe("更新 已下载并通过校验");
  });
});

describe("parseReleaseNotes", () => {
  it("splits lines and full-width semicolons, drops markers, final stops and repeats", () => {
    expect(parseReleaseNotes("1. 修复代理切换；改进下载。\r\n- 修复代理切换")).toEqual(["修复代理切换", "改进下载"]);
  });

  it.each([
    [null, []],
    ["  \n ", []],
    ["* 一\n• 二\n3) 三\n4、四", ["一", "二", "三", "四"]],
    ["2025 年版本", ["2025 年版本"]],
    ["保留句中的。标点。  ", ["保留句中的。标点"]],
  ])("of %j", (notes, items) => {
    expect(parseReleaseNotes(notes)).toEqual(items);
  });
});

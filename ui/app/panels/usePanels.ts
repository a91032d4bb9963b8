// Hooks through which the App component holds the panels' state and actions. Each hook keeps one
// controller for the App's life; the controllers read the App's latest values through a ref.

import { useEffect, useSyncExternalStore } from "react";
import type { ConfirmationRequest } from "../../components/ConfirmDialog";
import type { AiSiteId, AppConfig, NativeApi, UiPreferences } from "../../native/nativeApi";
import { DownloadsController, type DownloadFlight, type DownloadViewManager } from "./downloads";
import { NodeActions, type NodeActionsContext } from "./nodeActions";
import { SettingsActions, type LoginDataManager } from "./settingsActions";
import { UpdateFlow, type UpdateConfirmation } from "./updateFlow";
import { useShellPainted } from "../firstPaint";
import { useLatest } from "../../hooks/useLatest";
import { useOnce } from "../../hooks/useOnce";

type ConfigChange = (change: (config: AppConfig | null) => AppConfig | null) => void;

export interface DownloadsOptions {
  api: NativeApi;
  manager: DownloadViewManager;
  showToast(text: string): void;
  requestConfirmation(request: ConfirmationRequest): Promise<boolean>;
  currentSiteId: AiSiteId;
  accent: string;
  darkMode: boolean;
}

export function useDownloads(options: DownloadsOptions) {
  const latest = useLatest(options);
  const controller = useOnce(
    () =>
      new DownloadsController({
        api: latest.current.api,
        manager: () => latest.current.manager,
        showToast: (text) => latest.current.showToast(text),
        currentSiteId: () => latest.current.currentSiteId,
        currentAccent: () => latest.current.accent,
        darkMode: () => latest.current.darkMode,
        requestConfirmation: (request) => latest.current.requestConfirmation(request),
      }),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const painted = useShellPainted();
  useEffect(() => (painted ? controller.start() : undefined), [controller, painted]);
  useEffect(() => controller.armFlightClear(), [controller, state.flight]);
  return { ...state, controller };
}

/** The flight waits for the views to come back; call it once the App knows whether they are parked. */
export function useDownloadFlight(
  controller: DownloadsController,
  flight: DownloadFlight | null,
  viewsParked: boolean,
  manager: DownloadViewManager,
): void {
  useEffect(() => controller.scheduleFlightPlay(viewsParked), [controller, flight, viewsParked, manager]);
}

export interface UpdateFlowOptions {
  api: NativeApi;
  showToast(text: string): void;
  requestConfirmation(request: UpdateConfirmation): Promise<boolean>;
  recreateAiViews(): Promise<void>;
  settingsLoaded: boolean;
}

export function useUpdateFlow(options: UpdateFlowOptions) {
  const latest = useLatest(options);
  const flow = useOnce(
    () =>
      new UpdateFlow({
        api: latest.current.api,
        showToast: (text) => latest.current.showToast(text),
        requestConfirmation: (request) => latest.current.requestConfirmation(request),
        recreateAiViews: () => latest.current.recreateAiViews(),
      }),
  );
  const updateState = useSyncExternalStore(flow.subscribe, flow.getSnapshot);
  const painted = useShellPainted();
  useEffect(() => (painted ? flow.start() : undefined), [flow, painted]);
  useEffect(() => (options.settingsLoaded ? flow.armSilentCheck() : undefined), [flow, options.settingsLoaded]);
  return { updateState, flow };
}

export function useNodeActions(context: NodeActionsContext): NodeActions {
  const latest = useLatest(context);
  return useOnce(
    () =>
      new NodeActions({
        api: latest.current.api,
        applyProxyStatus: (status) => latest.current.applyProxyStatus(status),
        setProxyStatus: (status) => latest.current.setProxyStatus(status),
        updateConfig: (change) => latest.current.updateConfig(change),
        currentSite: () => latest.current.currentSite(),
        rebuild: (siteId, keepUrl) => latest.current.rebuild(siteId, keepUrl),
        showToast: (text, options) => latest.current.showToast(text, options),
      }),
  );
}

export interface SettingsOptions {
  api: NativeApi;
  showToast(text: string): void;
  setConfig: ConfigChange;
  savePreferences(change: Partial<UiPreferences>): Promise<void>;
  requestConfirmation(request: UpdateConfirmation): Promise<boolean>;
  manager: LoginDataManager;
  currentSite: { id: AiSiteId; label: string };
}

export function useSettingsActions(options: SettingsOptions): SettingsActions {
  const latest = useLatest(options);
  return useOnce(
    () =>
      new SettingsActions({
        api: latest.current.api,
        showToast: (text) => latest.current.showToast(text),
        updateConfig: (change) => latest.current.setConfig(change),
        savePreferences: (change) => latest.current.savePreferences(change),
        requestConfirmation: (request) => latest.current.requestConfirmation(request),
        manager: () => latest.current.manager,
        currentSite: () => latest.current.currentSite,
      }),
  );
}

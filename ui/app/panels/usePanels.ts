// Hooks through which the App component holds the panels' state and actions. Each hook keeps one
// controller for the App's life; the controllers reach the App's latest values through stable handlers.

import { useEffect, useSyncExternalStore } from "react";
import type { ConfirmationRequest } from "../../components/ConfirmDialog";
import type { AiSiteId, AppConfig, NativeApi, UiPreferences } from "../../native/nativeApi";
import { DownloadsController, type DownloadFlight, type DownloadViewManager } from "./downloads";
import { NodeActions, type NodeActionsContext } from "./nodeActions";
import { SettingsActions, type LoginDataManager } from "./settingsActions";
import { UpdateFlow, type UpdateConfirmation } from "./updateFlow";
import { useShellPainted } from "../firstPaint";
import { useOnce } from "../../hooks/useOnce";
import { useLatest, useStableHandlers } from "../../hooks/useStableHandler";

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
  const { showToast, requestConfirmation } = useStableHandlers(options);
  const latest = useLatest(options);
  const manager = () => latest().manager;
  const currentSiteId = () => latest().currentSiteId;
  const currentAccent = () => latest().accent;
  const darkMode = () => latest().darkMode;
  const controller = useOnce(
    () =>
      new DownloadsController({
        api: options.api,
        manager,
        showToast,
        currentSiteId,
        currentAccent,
        darkMode,
        requestConfirmation,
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
  const { showToast, requestConfirmation, recreateAiViews } = useStableHandlers(options);
  const flow = useOnce(() => new UpdateFlow({ api: options.api, showToast, requestConfirmation, recreateAiViews }));
  const updateState = useSyncExternalStore(flow.subscribe, flow.getSnapshot);
  const painted = useShellPainted();
  useEffect(() => (painted ? flow.start() : undefined), [flow, painted]);
  useEffect(() => (options.settingsLoaded ? flow.armSilentCheck() : undefined), [flow, options.settingsLoaded]);
  return { updateState, flow };
}

export function useNodeActions(context: NodeActionsContext): NodeActions {
  const { applyProxyStatus, setProxyStatus, updateConfig, currentSite, rebuild, showToast } =
    useStableHandlers(context);
  return useOnce(
    () =>
      new NodeActions({
        api: context.api,
        applyProxyStatus,
        setProxyStatus,
        updateConfig,
        currentSite,
        rebuild,
        showToast,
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
  const { showToast, setConfig: updateConfig, savePreferences, requestConfirmation } = useStableHandlers(options);
  const latest = useLatest(options);
  const manager = () => latest().manager;
  const currentSite = () => latest().currentSite;
  return useOnce(
    () =>
      new SettingsActions({
        api: options.api,
        showToast,
        updateConfig,
        savePreferences,
        requestConfirmation,
        manager,
        currentSite,
      }),
  );
}

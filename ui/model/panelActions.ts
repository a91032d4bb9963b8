// What the management panels ask of the App's actions: the panels call these and know nothing of how the App
// carries them out.
import type { AiSiteId } from "../native/types";

export interface DownloadListActions {
  cancelDownloadItem(id: string): Promise<void>;
  removeDownloadEntry(id: string): Promise<void>;
  clearFinishedEntries(): Promise<void>;
  openDownloadedFile(id: string): Promise<boolean>;
  showDownloadFolder(id: string): Promise<boolean>;
}

export interface NodePanelActions {
  chooseNode(name: string): Promise<void>;
  selectFastestNode(): Promise<void>;
  testCurrentSiteConnectivity(): Promise<void>;
}

export interface SettingsPanelActions {
  setAutostartPreference(enabled: boolean): Promise<void>;
  setShortcutPreference(text: string): Promise<void>;
  setOpacityPreference(opacity: number): void;
  setDarkModePreference(darkMode: boolean): void;
  setAiOrderPreference(aiOrder: AiSiteId[]): void;
  clearCurrentAiLoginData(): Promise<void>;
}

export interface UpdatePanelActions {
  handleUpdateAction(): Promise<void>;
}

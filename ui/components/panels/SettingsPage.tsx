import { RefreshCw, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import type { AiSiteId } from "../../native/nativeApi";
import type { ProxyStatusValue } from "../../model/proxyStatus";
import { opacityPercentText, subscriptionSummary } from "../../model/settingsFormat";
import type { UpdateState } from "../../model/updateState";
import { AiOrderGrid, type OrderSite } from "./AiOrderGrid";
import { ShortcutRecorder } from "./ShortcutRecorder";
import { shortcutTileLine, useDesktopAbilities } from "../desktopAbilities";
import { UpdateTiles } from "./UpdateTiles";
import "../../styles/panels.css";

export interface SettingsSectionProps {
  title: string;
  id: string;
  children: ReactNode;
}

export function SettingsSection({ title, id, children }: SettingsSectionProps) {
  return (
    <section className="settings-bento-section" role="group" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      <div className="settings-bento-grid">{children}</div>
    </section>
  );
}

interface SwitchProps {
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
}

function SettingSwitch({ label, checked, onChange }: SwitchProps) {
  return (
    <label className="setting-switch">
      <input
        type="checkbox"
        className="sr-only"
        aria-label={label}
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span aria-hidden="true" />
    </label>
  );
}

function SettingCopy({ title, line }: { title: string; line: string }) {
  return (
    <span className="setting-copy">
      <strong>{title}</strong>
      <small>{line}</small>
    </span>
  );
}

export interface SettingsPageProps {
  /** The proxy's state, the one the nodes panel shows. */
  proxyStatus: ProxyStatusValue;
  hasSubscription: boolean;
  nodeCount: number;
  proxyUpdatedAt?: string | null;
  refreshingNodes: boolean;
  autostart: boolean;
  shortcut?: string | null;
  opacity: number;
  darkMode: boolean;
  aiOrder: readonly AiSiteId[];
  /** The sites with their marks, for the order grid. */
  orderSites: readonly OrderSite[];
  currentSiteLabel: string;
  updateState: UpdateState;
  onRefreshSubscription(): void;
  onSetAutostart(enabled: boolean): void;
  onRegisterShortcut(text: string): Promise<void>;
  onSetOpacity(value: number): void;
  onSetDarkMode(enabled: boolean): void;
  onReorderAi(order: AiSiteId[]): void;
  onUpdateAction(): void;
  onClearCurrentAiLoginData(): void;
}

export function SettingsPage(props: SettingsPageProps) {
  const percent = opacityPercentText(props.opacity);
  const abilities = useDesktopAbilities();
  return (
    <section className="management-page settings-page" role="region" aria-label="设置">
      <header className="management-page-head">
        <div>
          <h1>设置</h1>
          <p>外观、服务与数据</p>
        </div>
      </header>
      <div className="management-page-body settings-content">
        <SettingsSection title="常规" id="settings-general-title">
          <article className="settings-tile">
            <div className="setting-tile-head">
              <SettingCopy title="开机自启" line="登录系统后自动运行" />
              <SettingSwitch label="开机自启" checked={props.autostart} onChange={props.onSetAutostart} />
            </div>
          </article>
          <article className="settings-tile">
            <div className="setting-row-head">
              <SettingCopy title="透明度" line="仅调整外壳和管理页面" />
              <span className="setting-value">{percent}</span>
            </div>
            <input
              id="shell-opacity"
              type="range"
              aria-label="透明度"
              aria-valuetext={percent}
              min="0.55"
              max="1"
              step="0.01"
              value={props.opacity}
              onChange={(event) => props.onSetOpacity(Number(event.target.value))}
            />
          </article>
          <article className="settings-tile settings-tile-wide dark-mode-tile">
            <div className="setting-tile-head">
              <SettingCopy title="深色模式" line="支持的网站同步网页深色" />
              <SettingSwitch label="深色模式" checked={props.darkMode} onChange={props.onSetDarkMode} />
            </div>
          </article>
          <article className="settings-tile settings-tile-wide shortcut-tile">
            <SettingCopy title="快捷键" line={shortcutTileLine(abilities)} />
            <ShortcutRecorder
              shortcut={props.shortcut}
              disabled={!abilities.globalShortcut}
              sideButtons={abilities.sideButtons}
              onRegisterShortcut={props.onRegisterShortcut}
            />
          </article>
        </SettingsSection>
        <SettingsSection title="服务" id="settings-service-title">
          <article className="settings-tile service-tile">
            <SettingCopy
              title="代理节点"
              line={
                props.refreshingNodes
                  ? "正在获取最新代理节点"
                  : subscriptionSummary(props.proxyStatus, props.hasSubscription, props.nodeCount, props.proxyUpdatedAt)
              }
            />
            <button
              type="button"
              className="compact-action sync"
              disabled={props.refreshingNodes}
              aria-busy={props.refreshingNodes}
              onClick={props.onRefreshSubscription}
            >
              <RefreshCw size={14} aria-hidden="true" className={props.refreshingNodes ? "refresh-spin" : undefined} />
              <span>{props.refreshingNodes ? "更新中" : "更新代理节点"}</span>
            </button>
          </article>
          <UpdateTiles updateState={props.updateState} onUpdateAction={props.onUpdateAction} />
        </SettingsSection>
        <SettingsSection title="AI 排序" id="settings-order-title">
          <article className="settings-tile settings-tile-wide order-tile">
            <SettingCopy title="侧边栏顺序" line="拖动图标，列表会实时让位" />
            <AiOrderGrid order={props.aiOrder} sites={props.orderSites} onReorder={props.onReorderAi} />
          </article>
        </SettingsSection>
        <SettingsSection title="数据" id="settings-data-title">
          <article className="settings-tile settings-tile-wide data-tile">
            <SettingCopy
              title="当前 AI 登录数据"
              line={`仅清除 ${props.currentSiteLabel}，其他 AI 账号和软件设置会保留`}
            />
            <div className="inline-actions">
              <button type="button" className="compact-action danger-strong" onClick={props.onClearCurrentAiLoginData}>
                <Trash2 size={14} aria-hidden="true" />
                <span>清除当前 AI 登录数据</span>
              </button>
            </div>
          </article>
        </SettingsSection>
      </div>
    </section>
  );
}

import { Download, ListChecks, RefreshCw } from "lucide-react";
import { formatShanghaiTime } from "../../model/settingsFormat";
import {
  isUpdateBusy,
  isUpdateDownloadStep,
  parseReleaseNotes,
  showsUpdateProgress,
  updateActionLabel,
  updateProgressValue,
  updateStatusText,
  type UpdateState,
} from "../../model/updateState";

export interface UpdateTilesProps {
  updateState: UpdateState;
  onUpdateAction(): void;
}

/**
 * The release date line; a date text the engine cannot read is shown as the server wrote it rather
 * than dropped, so the user still learns when the release came out.
 */
export function releaseDateText(date: string | null | undefined): string | null {
  if (!date || date.trim() === "") {
    return null;
  }
  return `${formatShanghaiTime(date) ?? date.trim()} 发布`;
}

export function UpdateTiles({ updateState, onUpdateAction }: UpdateTilesProps) {
  const status = updateState.status;
  const version = status?.available && status.version ? status.version : null;
  const notes = version ? parseReleaseNotes(status?.notes) : [];
  const date = releaseDateText(status?.date);
  const Icon = isUpdateDownloadStep(updateState) ? Download : RefreshCw;
  return (
    <>
      <article className="settings-tile service-tile">
        <span className="setting-copy">
          <strong>软件更新</strong>
          <small>{updateStatusText(updateState)}</small>
        </span>
        {showsUpdateProgress(updateState) && (
          <progress
            className="update-progress"
            aria-label="更新下载进度"
            max={100}
            value={updateProgressValue(updateState)}
          />
        )}
        <button
          type="button"
          className="compact-action update"
          disabled={isUpdateBusy(updateState)}
          onClick={onUpdateAction}
        >
          <Icon size={14} aria-hidden="true" />
          <span>{updateActionLabel(updateState)}</span>
        </button>
      </article>
      {version && notes.length > 0 && (
        <article className="settings-tile settings-tile-wide update-notes-tile" aria-label={`${version} 更新说明`}>
          <div className="update-notes-head">
            <span className="update-notes-title">
              <ListChecks size={15} aria-hidden="true" />
              <strong>新版本 {version}</strong>
            </span>
            {date && <small>{date}</small>}
          </div>
          <ul className="update-notes-list" aria-label="更新内容">
            {notes.map((note) => (
              <li key={note}>{note}</li>
            ))}
          </ul>
        </article>
      )}
    </>
  );
}

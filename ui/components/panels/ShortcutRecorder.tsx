import { Keyboard, X } from "lucide-react";
import { useEffect, useEffectEvent, useRef, useState, type KeyboardEvent } from "react";
import { formatShortcut, mouseButtonShortcut } from "../../model/settingsFormat";
import { callNative, listenNative, SIDE_BUTTON_PRESSED_EVENT } from "../../native/ipc";

/** A side button as the window reports it natively, where the engine does not pass it to the page. */
function sideButtonShortcut(payload: unknown): string | null {
  const button = (payload as { button?: unknown } | null)?.button;
  return button === "Mouse4" || button === "Mouse5" ? button : null;
}

export interface ShortcutRecorderProps {
  shortcut?: string | null;
  disabled?: boolean;
  /** Whether a side button may be the shortcut; where it may not, the recorder takes keys only. */
  sideButtons?: boolean;
  /** Rejects when the shortcut was refused; the recorder then keeps the one it showed. */
  onRegisterShortcut(text: string): Promise<void>;
}

export function ShortcutRecorder({
  shortcut,
  disabled = false,
  sideButtons = true,
  onRegisterShortcut,
}: ShortcutRecorderProps) {
  const [value, setValue] = useState(shortcut ?? "");
  const [recording, setRecording] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  // A shortcut saved elsewhere replaces what the recorder shows.
  const [shownShortcut, setShownShortcut] = useState(shortcut);
  if (shortcut !== shownShortcut) {
    setShownShortcut(shortcut);
    setValue(shortcut ?? "");
  }

  const save = (text: string) => {
    setRecording(false);
    onRegisterShortcut(text).then(
      () => setValue(text),
      () => {
        // The App has shown why; the old value stays.
      },
    );
  };
  // A side button pressed while recording saves as the latest render would, without ending the recording.
  const sideButtonPressed = useEffectEvent((text: string) => save(text));

  useEffect(() => {
    if (!recording) {
      return;
    }
    const takeSideButton = (event: MouseEvent) => {
      const text = sideButtons ? mouseButtonShortcut(event.button) : null;
      if (text === null) {
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      sideButtonPressed(text);
    };
    window.addEventListener("mousedown", takeSideButton, true);
    // The shortcut already set would otherwise act (hide the window) instead of being recorded.
    const holdShortcut = (enabled: boolean) => callNative("set_shortcut_recording", { enabled }).catch(() => {});
    void holdShortcut(true);
    let stopped = false;
    let unlisten: () => void = () => {};
    listenNative(SIDE_BUTTON_PRESSED_EVENT, (event) => {
      const text = sideButtons ? sideButtonShortcut(event.payload) : null;
      if (!stopped && text !== null) {
        sideButtonPressed(text);
      }
    }).then(
      (remove) => (stopped ? remove() : (unlisten = remove)),
      () => {},
    );
    return () => {
      stopped = true;
      void holdShortcut(false);
      unlisten();
      window.removeEventListener("mousedown", takeSideButton, true);
    };
  }, [recording, sideButtons]);

  const record = () => {
    if (disabled) {
      return;
    }
    setRecording(true);
    setTimeout(() => input.current?.focus(), 0);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!recording) {
      return;
    }
    event.preventDefault();
    if (event.key === "Escape") {
      setRecording(false);
      return;
    }
    const chord = formatShortcut(event);
    if (chord !== null) {
      save(chord);
    }
  };

  return (
    <div className="shortcut-recorder">
      <input
        ref={input}
        type="text"
        readOnly
        aria-label="快捷键"
        placeholder={sideButtons ? "Ctrl+Alt+A / Mouse4" : "Ctrl+Alt+A"}
        value={recording ? (sideButtons ? "按下组合键或鼠标侧键" : "按下组合键") : value}
        disabled={disabled}
        onKeyDown={onKeyDown}
        onBlur={() => setRecording(false)}
      />
      <button type="button" aria-label="录制快捷键" disabled={disabled} onClick={record}>
        <Keyboard size={14} aria-hidden="true" />
        <span>录制</span>
      </button>
      <button type="button" aria-label="清除快捷键" disabled={disabled} onClick={() => !disabled && save("")}>
        <X size={14} aria-hidden="true" />
        <span>清除</span>
      </button>
    </div>
  );
}

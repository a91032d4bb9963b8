import type { ResizeDirection } from "../native/types";

export const RESIZE_HANDLES: ReadonlyArray<{ className: string; direction: ResizeDirection; testId: string }> = [
  { className: "north", direction: "North", testId: "resize-north" },
  { className: "south", direction: "South", testId: "resize-south" },
  { className: "east", direction: "East", testId: "resize-east" },
  { className: "west", direction: "West", testId: "resize-west" },
  { className: "south-east", direction: "SouthEast", testId: "resize-south-east" },
  { className: "south-west", direction: "SouthWest", testId: "resize-south-west" },
];

export function ResizeHandles({ onStartResize }: { onStartResize: (direction: ResizeDirection) => void }) {
  return (
    <>
      {RESIZE_HANDLES.map((handle) => (
        <div
          key={handle.testId}
          aria-hidden="true"
          className={`resize-handle ${handle.className}`}
          data-testid={handle.testId}
          onPointerDown={(event) => {
            event.preventDefault();
            event.stopPropagation();
            onStartResize(handle.direction);
          }}
        />
      ))}
    </>
  );
}

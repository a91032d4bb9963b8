import { GripVertical } from "lucide-react";
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import type { AiSiteId } from "../../native/nativeApi";
import { dragOrder, sameOrder, swapWithNeighbour } from "../../model/aiOrder";

export interface OrderSite {
  id: AiSiteId;
  label: string;
  /** The site's mark at 22 px. */
  mark: ReactNode;
}

export interface AiOrderGridProps {
  order: readonly AiSiteId[];
  sites: readonly OrderSite[];
  onReorder(order: AiSiteId[]): void;
}

const MOVE_ANIMATION: KeyframeAnimationOptions = { duration: 170, easing: "cubic-bezier(.2,.8,.2,1)" };

interface Drag {
  pointerId: number;
  siteId: AiSiteId;
  moved: boolean;
}

export function AiOrderGrid({ order, sites, onReorder }: AiOrderGridProps) {
  const [shown, setShown] = useState<AiSiteId[]>([...order]);
  const [draggedId, setDraggedId] = useState<AiSiteId | null>(null);
  const working = useRef<AiSiteId[]>([...order]);
  const drag = useRef<Drag | null>(null);
  const buttons = useRef(new Map<AiSiteId, HTMLButtonElement>());
  const snapshot = useRef(new Map<AiSiteId, DOMRect>());

  useEffect(() => {
    if (drag.current === null) {
      setShown([...order]);
      working.current = [...order];
    }
  }, [order]);

  // Each item glides from where it was measured to where the new order put it.
  useLayoutEffect(() => {
    for (const [id, before] of snapshot.current) {
      const element = buttons.current.get(id);
      if (!element) {
        continue;
      }
      const after = element.getBoundingClientRect();
      const dx = before.left - after.left;
      const dy = before.top - after.top;
      if ((dx !== 0 || dy !== 0) && typeof element.animate === "function") {
        element.animate(
          [{ transform: `translate(${dx}px, ${dy}px)` }, { transform: "translate(0, 0)" }],
          MOVE_ANIMATION,
        );
      }
    }
    snapshot.current.clear();
  }, [shown]);

  const showOrder = (next: AiSiteId[]) => {
    for (const [id, element] of buttons.current) {
      snapshot.current.set(id, element.getBoundingClientRect());
    }
    working.current = next;
    setShown(next);
  };

  const endDrag = () => {
    drag.current = null;
    setDraggedId(null);
  };

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>, siteId: AiSiteId) => {
    if (event.button !== 0 || drag.current !== null) {
      return;
    }
    event.preventDefault();
    event.currentTarget.focus();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { pointerId: event.pointerId, siteId, moved: false };
    working.current = [...shown];
    setDraggedId(siteId);
  };

  const onPointerMove = (event: PointerEvent<HTMLButtonElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) {
      return;
    }
    event.preventDefault();
    const hovered = document.elementFromPoint(event.clientX, event.clientY)?.closest<HTMLElement>("[data-ai-order-id]");
    const hoveredId = hovered?.dataset.aiOrderId as AiSiteId | undefined;
    if (!hovered || !hoveredId || hoveredId === current.siteId) {
      return;
    }
    const rect = hovered.getBoundingClientRect();
    const next = dragOrder(working.current, current.siteId, hoveredId, event.clientX >= rect.left + rect.width / 2);
    if (!sameOrder(next, working.current)) {
      current.moved = true;
      showOrder(next);
    }
  };

  const onPointerUp = (event: PointerEvent<HTMLButtonElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) {
      return;
    }
    event.preventDefault();
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    endDrag();
    if (current.moved) {
      onReorder([...working.current]);
    }
  };

  const onPointerCancel = (event: PointerEvent<HTMLButtonElement>) => {
    if (drag.current?.pointerId !== event.pointerId) {
      return;
    }
    working.current = [...order];
    setShown([...order]);
    endDrag();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, siteId: AiSiteId) => {
    if (!event.altKey || (event.key !== "ArrowLeft" && event.key !== "ArrowRight")) {
      return;
    }
    event.preventDefault();
    const next = swapWithNeighbour(working.current, siteId, event.key === "ArrowLeft" ? -1 : 1);
    showOrder(next);
    onReorder([...next]);
  };

  const byId = new Map(sites.map((site) => [site.id, site]));
  return (
    <div className="ai-order-grid" role="group" aria-label="AI 侧边栏顺序">
      {shown.map((siteId) => {
        const site = byId.get(siteId);
        if (!site) {
          return null;
        }
        const name = `拖动 ${site.label} 调整顺序`;
        return (
          <button
            key={siteId}
            type="button"
            ref={(element) => {
              if (element) {
                buttons.current.set(siteId, element);
              } else {
                buttons.current.delete(siteId);
              }
            }}
            className={draggedId === siteId ? "ai-order-item dragging" : "ai-order-item"}
            data-ai-order-id={siteId}
            title={name}
            aria-label={name}
            onPointerDown={(event) => onPointerDown(event, siteId)}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={onPointerCancel}
            onKeyDown={(event) => onKeyDown(event, siteId)}
          >
            <GripVertical size={13} className="ai-order-grip" aria-hidden="true" />
            {site.mark}
            <span>{site.label}</span>
          </button>
        );
      })}
    </div>
  );
}

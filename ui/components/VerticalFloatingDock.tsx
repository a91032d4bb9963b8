import { motion, useMotionValue, useSpring, useTransform, type MotionValue } from "framer-motion";
import { useRef, useState, type ReactNode } from "react";

export interface DockItem {
  id: string;
  label: string;
  icon: ReactNode;
  active: boolean;
  className?: string;
  onClick: () => void;
}

export const DOCK_SPRING = { mass: 0.1, stiffness: 150, damping: 12 };

const DISTANCE_INPUT = [-124, 0, 124];
// At rest the buttons sit a fraction above their minimum.
const RESTING_DISTANCE = 120;
// The button under the pointer grows about its centre to no more than the drawer holds: the AI view lies just
// right of the drawer and would hide anything beyond it.
export const MAGNIFIED_SIZE = 62;

function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-reduced-motion)").matches
    : false;
}

export function DockButton({ item, mouseY }: { item: DockItem; mouseY: MotionValue<number> }) {
  const ref = useRef<HTMLButtonElement>(null);
  const [reduced] = useState(prefersReducedMotion);
  const distance = useTransform(mouseY, (y) => {
    const rect = ref.current?.getBoundingClientRect();
    if (!rect || !Number.isFinite(y)) {
      return RESTING_DISTANCE;
    }
    return y - (rect.top + rect.height / 2);
  });
  const slotHeight = useSpring(useTransform(distance, DISTANCE_INPUT, [58, 78, 58]), DOCK_SPRING);
  const size = useSpring(useTransform(distance, DISTANCE_INPUT, [50, MAGNIFIED_SIZE, 50]), DOCK_SPRING);
  const iconScale = useSpring(useTransform(distance, DISTANCE_INPUT, [0.75, 1, 0.75]), DOCK_SPRING);

  const className = ["vertical-dock-button", item.className ?? "", item.active ? "active" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <motion.span className="vertical-dock-slot" style={{ height: reduced ? 58 : slotHeight }}>
      <motion.button
        ref={ref}
        type="button"
        className={className}
        title={item.label}
        aria-label={item.label}
        aria-current={item.active ? "page" : undefined}
        onClick={item.onClick}
        style={reduced ? { width: 50, height: 50 } : { width: size, height: size }}
      >
        <motion.span className="vertical-dock-icon" style={{ scale: reduced ? 0.75 : iconScale }}>
          {item.icon}
        </motion.span>
      </motion.button>
    </motion.span>
  );
}

export function VerticalFloatingDock({
  ariaLabel,
  className = "",
  items,
}: {
  ariaLabel: string;
  className?: string;
  items: DockItem[];
}) {
  const mouseY = useMotionValue(Number.POSITIVE_INFINITY);
  return (
    <div
      role="group"
      aria-label={ariaLabel}
      className={`vertical-floating-dock ${className}`.trim()}
      onMouseMove={(event) => {
        if (event.clientX === 0 && event.clientY === 0) {
          return;
        }
        mouseY.set(event.clientY);
      }}
      onMouseLeave={() => mouseY.set(Number.POSITIVE_INFINITY)}
    >
      {items.map((item) => (
        <DockButton key={item.id} item={item} mouseY={mouseY} />
      ))}
    </div>
  );
}

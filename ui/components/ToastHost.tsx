import { forwardRef } from "react";

export const ToastHost = forwardRef<HTMLDivElement, { message: string | null; revealed?: boolean }>(function ToastHost(
  { message, revealed = true },
  ref,
) {
  if (!message) {
    return null;
  }
  return (
    <div ref={ref} className={revealed ? "toast-host" : "toast-host toast-pending"} role="status">
      {message}
    </div>
  );
});

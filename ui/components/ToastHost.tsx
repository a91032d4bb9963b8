import { forwardRef } from "react";

export const ToastHost = forwardRef<HTMLDivElement, { message: string | null }>(function ToastHost({ message }, ref) {
  if (!message) {
    return null;
  }
  return (
    <div ref={ref} className="toast-host" role="status">
      {message}
    </div>
  );
});

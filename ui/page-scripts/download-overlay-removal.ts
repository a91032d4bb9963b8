import { removeOverlay } from "./shared/download-overlay";

// Removes whatever download overlay the page shows.
export default function runOverlayRemoval(): void {
  try {
    removeOverlay();
  } catch {
    // Nothing left to remove.
  }
}

export interface CardFailureConfig {
  message: string;
}

// Turns the card into "操作失败" with the reason as its second line.
export default function runCardFailure(config: CardFailureConfig): void {
  try {
    const feedback = window.__pelloraDownloadFeedback;
    if (feedback && typeof feedback.fail === "function") feedback.fail(config.message);
  } catch {
    // The card is gone already.
  }
}

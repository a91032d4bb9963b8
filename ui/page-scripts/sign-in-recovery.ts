export interface SignInRecoveryConfig {
  startAddress: string;
}

// For a sign-in pop-up stuck on Google's "400 … malformed" error page: goes back to where the sign-in began.
export default function runSignInRecovery(config: SignInRecoveryConfig): void {
  try {
    const text = document.body ? document.body.innerText || "" : "";
    if (
      (text.includes("400. That’s an error") || text.includes("400. That's an error")) &&
      text.toLowerCase().includes("malformed")
    )
      window.location.replace(config.startAddress);
  } catch {
    // A page that cannot be read is left alone.
  }
}

// Which site the App shows. The site views move it when the user picks a site; the settings carry it in every save
// and move it to the site a save's reply names. Both hold this one store, so neither has to reach the other for it.
import type { AiSiteId } from "../native/types";
import { Store } from "./panels/store";

export class ShownSite extends Store<AiSiteId> {
  get id(): AiSiteId {
    return this.getSnapshot();
  }

  readonly show = (siteId: AiSiteId): void => this.set(siteId);
}

import type { CSSProperties } from "react";
import doubaoAvatar from "../assets/doubao-avatar.png";
import deepseekSvg from "@lobehub/icons-static-svg/icons/deepseek-color.svg?raw";
import geminiSvg from "@lobehub/icons-static-svg/icons/gemini-color.svg?raw";
import grokSvg from "@lobehub/icons-static-svg/icons/grok.svg?raw";
import kimiSvg from "@lobehub/icons-static-svg/icons/kimi.svg?raw";
import openaiSvg from "@lobehub/icons-static-svg/icons/openai.svg?raw";
import qwenSvg from "@lobehub/icons-static-svg/icons/qwen-color.svg?raw";
import type { AiSiteId } from "../native/types";
import type { AiSiteEntry } from "./aiSites";

function svgDataUrl(svg: string): string {
  return `data:image/svg+xml,${encodeURIComponent(svg.trim())}`;
}

export const SITE_LOGOS: Readonly<Record<AiSiteId, string>> = {
  deepseek: svgDataUrl(deepseekSvg),
  doubao: doubaoAvatar,
  qwen: svgDataUrl(qwenSvg),
  kimi: svgDataUrl(kimiSvg),
  chatgpt: svgDataUrl(openaiSvg),
  gemini: svgDataUrl(geminiSvg),
  grok: svgDataUrl(grokSvg),
};

/**
 * Decodes a site's mark, so that the first frame that shows it already has it drawn: an image still decoding is
 * painted empty and pops in a frame later. A mark that cannot be decoded is left to the page.
 */
export async function decodeSiteMark(
  siteId: AiSiteId,
  makeImage: () => HTMLImageElement = () => new Image(),
): Promise<void> {
  const image = makeImage();
  image.src = SITE_LOGOS[siteId];
  await image.decode().catch(() => {});
}

// Single-colour marks painted in the text colour, so they follow the light and dark schemes.
export const MASKED_MARK_SITES: ReadonlySet<AiSiteId> = new Set<AiSiteId>(["chatgpt", "grok", "kimi"]);

export function SiteMark({ site, size = 24 }: { site: AiSiteEntry; size?: number }) {
  const source = SITE_LOGOS[site.id];
  const name = `${site.label} 图标`;
  if (MASKED_MARK_SITES.has(site.id)) {
    const mask = `url("${source}") center / contain no-repeat`;
    const style: CSSProperties & Record<string, string | number> = {
      width: size,
      height: size,
      backgroundColor: "currentColor",
      mask,
      WebkitMask: mask,
    };
    return (
      <span className="ai-mark">
        <span className="ai-mark-mask" role="img" aria-label={name} style={style} />
      </span>
    );
  }
  return (
    <span className="ai-mark">
      <img className="ai-mark-img" src={source} alt={name} width={size} height={size} draggable={false} />
    </span>
  );
}

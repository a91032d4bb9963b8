// Rasterises the logo and the Doubao avatar into the PNG, ICO and raw RGBA files that are kept in git.
// Run it by hand (`npm run artwork`) after changing assets/logo.svg; the build only uses its results.
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";
import { Resvg } from "@resvg/resvg-js";

const require = createRequire(import.meta.url);
const uiFolder = join(dirname(fileURLToPath(import.meta.url)), "..");
const iconsFolder = join(uiFolder, "..", "icons");

const logoSvg = readFileSync(join(uiFolder, "assets", "logo.svg"), "utf8");

function renderPng(svg, size) {
  const png = new Resvg(svg, { fitTo: { mode: "width", value: size } }).render().asPng();
  const image = decodePng(png);
  if (image.width !== size || image.height !== size) {
    throw new Error(`rendered ${image.width}x${image.height}, wanted ${size}x${size}`);
  }
  return { png, image };
}

// Reads the 8-bit, non-interlaced RGBA PNGs that resvg writes, giving straight (not premultiplied) pixels.
function decodePng(png) {
  const signature = "89504e470d0a1a0a";
  if (png.subarray(0, 8).toString("hex") !== signature) throw new Error("not a PNG");
  let offset = 8;
  let header;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString("latin1", offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        bitDepth: body[8],
        colorType: body[9],
        interlace: body[12],
      };
    } else if (type === "IDAT") {
      data.push(body);
    }
    offset += 12 + length;
  }
  if (!header || header.bitDepth !== 8 || header.colorType !== 6 || header.interlace !== 0) {
    throw new Error("expected an 8-bit non-interlaced RGBA PNG");
  }
  const { width, height } = header;
  const stride = width * 4;
  const filtered = inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(stride * height);
  for (let row = 0; row < height; row += 1) {
    const filter = filtered[row * (stride + 1)];
    const line = filtered.subarray(row * (stride + 1) + 1, (row + 1) * (stride + 1));
    const out = row * stride;
    for (let i = 0; i < stride; i += 1) {
      const left = i >= 4 ? pixels[out + i - 4] : 0;
      const up = row > 0 ? pixels[out - stride + i] : 0;
      const upLeft = row > 0 && i >= 4 ? pixels[out - stride + i - 4] : 0;
      let value = line[i];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) value += paeth(left, up, upLeft);
      else if (filter !== 0) throw new Error(`unknown PNG filter ${filter}`);
      pixels[out + i] = value & 0xff;
    }
  }
  return { width, height, pixels };
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Small sizes as 32-bit bitmaps (read by every Windows version), 256 as PNG, as icon tools usually do.
function buildIco(sizes) {
  const entries = sizes.map((size) => {
    const { png, image } = renderPng(logoSvg, size);
    return { size, bytes: size >= 256 ? png : icoBitmap(image) };
  });
  const directory = Buffer.alloc(6 + entries.length * 16);
  directory.writeUInt16LE(0, 0);
  directory.writeUInt16LE(1, 2);
  directory.writeUInt16LE(entries.length, 4);
  let dataOffset = directory.length;
  entries.forEach(({ size, bytes }, index) => {
    const at = 6 + index * 16;
    directory[at] = size >= 256 ? 0 : size;
    directory[at + 1] = size >= 256 ? 0 : size;
    directory[at + 2] = 0;
    directory[at + 3] = 0;
    directory.writeUInt16LE(1, at + 4);
    directory.writeUInt16LE(32, at + 6);
    directory.writeUInt32LE(bytes.length, at + 8);
    directory.writeUInt32LE(dataOffset, at + 12);
    dataOffset += bytes.length;
  });
  return Buffer.concat([directory, ...entries.map((entry) => entry.bytes)]);
}

function icoBitmap({ width, height, pixels }) {
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(width, 4);
  header.writeInt32LE(height * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  const colour = Buffer.alloc(width * height * 4);
  for (let row = 0; row < height; row += 1) {
    const source = (height - 1 - row) * width * 4;
    for (let x = 0; x < width; x += 1) {
      const from = source + x * 4;
      const to = (row * width + x) * 4;
      colour[to] = pixels[from + 2];
      colour[to + 1] = pixels[from + 1];
      colour[to + 2] = pixels[from];
      colour[to + 3] = pixels[from + 3];
    }
  }
  const maskStride = Math.ceil(width / 32) * 4;
  const mask = Buffer.alloc(maskStride * height);
  return Buffer.concat([header, colour, mask]);
}

function doubaoAvatarSvg() {
  const markFile = require.resolve("@lobehub/icons-static-svg/icons/doubao-color.svg");
  const mark = readFileSync(markFile, "utf8");
  const paths = mark.match(/<path\b[^>]*>(?:<\/path>)?/g);
  if (!paths) throw new Error("no paths in the Doubao mark");
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 192 192" width="192" height="192">
  <circle cx="96" cy="96" r="96" fill="#ffffff"/>
  <svg x="38" y="38" width="116" height="116" viewBox="0 0 24 24">${paths.join("")}</svg>
</svg>`;
}

const outputs = [];
function write(path, bytes) {
  writeFileSync(path, bytes);
  outputs.push(`${relative(uiFolder, path)} (${bytes.length} bytes)`);
}

write(join(uiFolder, "assets", "256x256.png"), renderPng(logoSvg, 256).png);
write(join(uiFolder, "assets", "doubao-avatar.png"), renderPng(doubaoAvatarSvg(), 192).png);
write(join(iconsFolder, "128x128.png"), renderPng(logoSvg, 128).png);
write(join(iconsFolder, "128x128@2x.png"), renderPng(logoSvg, 256).png);
write(join(iconsFolder, "256x256.png"), renderPng(logoSvg, 256).png);
write(join(iconsFolder, "512x512.png"), renderPng(logoSvg, 512).png);
write(join(iconsFolder, "icon.png"), renderPng(logoSvg, 512).png);
write(join(iconsFolder, "icon.ico"), buildIco([16, 24, 32, 48, 64, 128, 256]));

const windowIcon = renderPng(logoSvg, 32).image.pixels;
if (windowIcon.length !== 32 * 32 * 4) throw new Error("window icon must be 4096 bytes");
write(join(iconsFolder, "32x32.rgba"), windowIcon);

console.log(outputs.join("\n"));

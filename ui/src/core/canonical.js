// The page's canonical JSON: object keys sorted at every depth, arrays in
// order, no white space. It must agree byte for byte with the native
// canonical writer once a document has crossed the bridge (the native reader
// takes whole numbers as integers and digests after its number
// normalisation), so three things differ from the web view's own serialiser:
//   - keys are sorted by code point (the native side sorts UTF-8 bytes), not
//     by UTF-16 code unit: a key beyond U+FFFF sorts after U+E000..U+FFFF;
//   - a magnitude in [1e-6, 1e-5) is written in exponent form ("1.5e-6"),
//     where the web view writes "0.0000015";
//   - a whole number past the 64-bit integer range (and below 1e21, where the
//     web view would write every digit) is written in exponent form
//     ("1e+20"), as the native side reads it as a float.
// Everything else is the web view's serialiser: shortest round-trip numbers,
// strings escaped only where JSON requires, members whose value is undefined
// (or a function) left out, such items of a list written null. Pure; never
// throws (a value met again inside itself is written null).

const UINT64_MAX = 18446744073709551615n;
const INT64_MIN = -9223372036854775808n;

// Code unit order fixed up to code point order: only a surrogate compared
// with a unit of U+E000..U+FFFF is ordered differently.
/** @param {number} unit */
function surrogateFix(unit) {
  return unit >= 0xe000 ? unit - 0x800 : unit + 0x2000;
}

/** @param {string} a @param {string} b */
export function compareCodePoints(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 1) {
    let x = a.charCodeAt(i);
    let y = b.charCodeAt(i);
    if (x !== y) {
      if (x >= 0xd800 && y >= 0xd800) {
        x = surrogateFix(x);
        y = surrogateFix(y);
      }
      return x - y;
    }
  }
  return a.length - b.length;
}

/** @param {number} value @returns {string} */
export function canonicalNumber(value) {
  if (!Number.isFinite(value)) return "null";
  if (value === 0) return "0";
  const magnitude = Math.abs(value);
  if (magnitude >= 1e-6 && magnitude < 1e-5) return value.toExponential();
  const text = String(value);
  if (magnitude > Number.MAX_SAFE_INTEGER && magnitude < 1e21 && /^-?\d+$/.test(text)) {
    const whole = BigInt(text);
    if (whole > UINT64_MAX || whole < INT64_MIN) return value.toExponential();
  }
  return text;
}

/** @param {unknown} value */
function unboxed(value) {
  if (value instanceof Number || value instanceof String || value instanceof Boolean) return value.valueOf();
  return value;
}

/** @param {unknown} value */
function omitted(value) {
  return value === undefined || typeof value === "function" || typeof value === "symbol";
}

/**
 * @param {unknown} value
 * @param {string} key
 * @param {unknown[]} ancestors
 * @returns {string | undefined}
 */
function write(value, key, ancestors) {
  let current = value;
  const withToJson = /** @type {{ toJSON?: unknown }} */ (current);
  if (current !== null && typeof current === "object" && typeof withToJson.toJSON === "function") {
    try {
      current = withToJson.toJSON(key);
    } catch {
      current = null;
    }
  }
  current = unboxed(current);
  if (current === null) return "null";
  switch (typeof current) {
    case "string": return JSON.stringify(current);
    case "number": return canonicalNumber(current);
    case "boolean": return current ? "true" : "false";
    // The native reader takes any digits within 64 bits as that exact integer.
    case "bigint": return current >= INT64_MIN && current <= UINT64_MAX ? current.toString() : canonicalNumber(Number(current));
    case "object": break;
    default: return undefined;
  }
  if (ancestors.includes(current)) return "null";
  ancestors.push(current);
  let out;
  if (Array.isArray(current)) {
    const items = [];
    for (let i = 0; i < current.length; i += 1) {
      const item = current[i];
      items.push(omitted(item) ? "null" : (write(item, String(i), ancestors) ?? "null"));
    }
    out = `[${items.join(",")}]`;
  } else {
    const members = [];
    const record = /** @type {{ [name: string]: unknown }} */ (current);
    for (const name of Object.keys(record).sort(compareCodePoints)) {
      const member = record[name];
      if (omitted(member)) continue;
      const text = write(member, name, ancestors);
      if (text !== undefined) members.push(`${JSON.stringify(name)}:${text}`);
    }
    out = `{${members.join(",")}}`;
  }
  ancestors.pop();
  return out;
}

// The canonical JSON text of a value (undefined and functions alone give
// "null", so that the text is always JSON).
/** @param {unknown} value @returns {string} */
export function canonicalJson(value) {
  if (omitted(value)) return "null";
  return write(value, "", []) ?? "null";
}

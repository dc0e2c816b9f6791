'use strict';

// The page's texts of numbers and values: prices, volumes, signed figures, and the text of
// a value that may be absent or of a rejected command. Every figure is written from the
// double's exact binary value, so a price reads the same whatever the engine's own decimal
// conversion would make of it.
//
// The controller (main.js) creates one and hands it, or the one function needed, to the
// scripts that write figures.

// A figure this large is no market's (a price, CumΔ or pressure of a billion, a billion
// million shares): only a relay gone wrong sends one, and written out it can run to hundreds
// of digits, so it is shown compact, in exponent form with three digits ("1.00e+308").
const FORMAT_ABSURD_FIGURE = 1e9;

// The same prices come back snapshot after snapshot; exact formatting works through the
// double's binary digits with big integers and is costly, so the texts are kept. The
// result depends on the value alone; the store is emptied whenever it fills up.
const FORMAT_PRICE_TEXTS_LIMIT = 4096;

function createFormat() {
  const float64View = new DataView(new ArrayBuffer(8));
  const priceTexts = new Map();

  const isFiniteNumber = (value) => typeof value === 'number' && Number.isFinite(value);

  // Fixed-point text of a number with `decimals` digits after the point. The double's exact
  // binary value is expanded with integer arithmetic and rounded to the nearest, ties away
  // from zero, so the result never depends on the engine's own decimal conversion (and
  // large values never switch to exponent notation, absurd ones excepted).
  function fixed(x, decimals) {
    if (!isFiniteNumber(x)) return '--';
    if (Math.abs(x) >= FORMAT_ABSURD_FIGURE) return x.toExponential(2);

    float64View.setFloat64(0, Math.abs(x));
    const high = float64View.getUint32(0);
    const low = float64View.getUint32(4);
    const biasedExponent = (high >>> 20) & 0x7ff;
    let mantissa = (BigInt(high & 0xfffff) << 32n) | BigInt(low);
    let exponent;
    if (biasedExponent === 0) {
      exponent = -1074;  // subnormal
    } else {
      mantissa |= 1n << 52n;
      exponent = biasedExponent - 1075;
    }

    // |x| * 10^decimals = mantissa * 10^decimals * 2^exponent, rounded half away from zero.
    const scaled = mantissa * 10n ** BigInt(decimals);
    let units;
    if (exponent >= 0) {
      units = scaled << BigInt(exponent);
    } else {
      const divisor = 1n << BigInt(-exponent);
      units = scaled / divisor;
      if ((scaled % divisor) * 2n >= divisor) units += 1n;
    }

    let text = units.toString();
    if (decimals > 0) {
      text = text.padStart(decimals + 1, '0');
      const point = text.length - decimals;
      text = text.slice(0, point) + '.' + text.slice(point);
    }
    return (x < 0 ? '-' : '') + text;
  }

  // Two decimals from 1 up, four below.
  function price(p) {
    let text = priceTexts.get(p);
    if (text === undefined) {
      text = fixed(p, p >= 1 ? 2 : 4);
      if (priceTexts.size >= FORMAT_PRICE_TEXTS_LIMIT) priceTexts.clear();
      priceTexts.set(p, text);
    }
    return text;
  }

  function volume(v) {
    if (v >= FORMAT_ABSURD_FIGURE * 1000000) return v.toExponential(2);
    if (v >= 1000000) return fixed(v / 1000000, 1) + 'M';
    if (v >= 1000) return fixed(v / 1000, 0) + 'K';
    return fixed(v, 0);
  }

  // A whole count with thousands separators ("1,048,576"). Written by hand: the engine's
  // toLocaleString sets up a number formatter for every call, which costs more than the
  // rest of a panel's update.
  function count(n) {
    if (!isFiniteNumber(n)) return '--';
    const digits = fixed(Math.abs(n), 0);
    let text = '';
    for (let end = digits.length; end > 0; end -= 3) {
      text = digits.slice(Math.max(0, end - 3), end) + (text === '' ? '' : ',' + text);
    }
    return (n < 0 ? '-' : '') + text;
  }

  // "+" in front of zero and positive values.
  function signed(x, decimals) {
    if (!isFiniteNumber(x)) return '--';
    return (x >= 0 ? '+' : '') + fixed(x, decimals);
  }

  return Object.freeze({
    fixed,
    price,
    volume,
    signed,
    count,
    isFiniteNumber,
    isAbsent: (value) => value === null || value === undefined,
    // A value as text; an absent one is empty.
    text: (value) => (value === null || value === undefined ? '' : String(value)),
    // The text of a rejection (the host's error string, or an Error's message).
    error(error) {
      if (typeof error === 'string') return error;
      if (error && typeof error.message === 'string') return error.message;
      return String(error);
    },
  });
}

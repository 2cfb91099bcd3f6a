// Finding the page's own elements by the data attributes its rows carry.

/** The element whose data attribute holds exactly this value (ids are not escaped into selectors). */
export function elementWithData(key: string, value: string): HTMLElement | undefined {
  const attribute = `data-${key.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`)}`;
  return [...document.querySelectorAll<HTMLElement>(`[${attribute}]`)].find((element) => element.dataset[key] === value);
}

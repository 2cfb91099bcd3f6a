// A user name and password written into a URL ("https://user:TOKEN@host/...") are a credential:
// what the page shows again of a user's input keeps "***" in their place, as the back end does
// with every text it answers.

const credentials = /([A-Za-z][A-Za-z0-9+.-]*:\/\/)[^/?#\s"'<>`(),;]*@/g;

/** The text with the user and password of every URL in it replaced by "***". */
export function withoutUrlCredentials(text: string): string {
  return text.replace(credentials, "$1***@");
}

/** Every value of an input passed through `withoutUrlCredentials`. */
export function inputWithoutUrlCredentials(input: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(input).map(([key, value]) => [key, withoutUrlCredentials(value)]));
}

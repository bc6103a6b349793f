// Opens a URL in the user's default browser through the shell's URL opener.
// A module of its own: the main script loads it only when a URL is first opened.

import { invokeCommand } from "./commands";

export async function openUrl(url: string): Promise<void> {
  await invokeCommand("plugin:opener|open_url", { url });
}

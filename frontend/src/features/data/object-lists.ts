// The object lists every object picker shares: the Sales Cloud objects first, in this order, and the
// kinds of object (feeds, histories, shares, change events, tags, metadata and platform types) no picker
// offers.
export const SALES_CLOUD_OBJECTS = [
  "Account",
  "Contact",
  "Lead",
  "Opportunity",
  "OpportunityLineItem",
  "Campaign",
  "CampaignMember",
  "Case",
  "Task",
  "Event",
  "Product2",
  "Pricebook2",
  "PricebookEntry",
  "Quote",
  "QuoteLineItem",
  "Contract",
  "Order",
  "OrderItem",
  "Asset",
  "User",
];

const HIDDEN_SUFFIXES = ["Feed", "History", "Share", "ChangeEvent", "Tag", "__mdt", "__e", "__b", "__x"];

export function hasHiddenObjectSuffix(name: string): boolean {
  return HIDDEN_SUFFIXES.some((s) => name.endsWith(s));
}

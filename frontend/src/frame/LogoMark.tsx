// Two overlapping rounded squares: an outline in the text colour, a brand-green square over it.
export function LogoMark({ size = 28 }: { size?: number }) {
  return (
    <svg className="logo-mark" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true">
      <rect
        x="3.4"
        y="3.4"
        width="17.2"
        height="17.2"
        rx="4.6"
        fill="none"
        stroke="currentColor"
        strokeWidth="2.5"
      />
      <rect
        x="11"
        y="11"
        width="17.6"
        height="17.6"
        rx="4.8"
        fill="hsl(var(--brand-green))"
        stroke="hsl(var(--background))"
        strokeWidth="1.6"
      />
    </svg>
  );
}

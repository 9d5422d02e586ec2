/** The logo image with the product name beside it, scaled from one height. */
export function Logo({ height = 40, withText = true }: { height?: number; withText?: boolean }) {
  return (
    <div className="logo" style={{ gap: Math.round(height * 0.18) }}>
      <img src="/logo.svg" alt="" width={height} height={height} draggable={false} />
      {withText && (
        <span className="logo-text" style={{ fontSize: Math.round(height * 0.3) }}>
          VelmorAI Remote Desktop
        </span>
      )}
    </div>
  );
}

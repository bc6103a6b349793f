const root = document.getElementById('root');
root.textContent = 'fixture page ✓';
export const openLater = () => import('/assets/lazy-Fx2.js');

import { useSession } from './data/session'

export function App() {
  const signedIn = useSession((s) => Boolean(s.token))
  return (
    <main className="qel-boot">
      <section className="qel-boot-card">
        <h1 className="qel-boot-title">سوروانل</h1>
        <p className="qel-boot-tagline">دفتر روزانهٔ کارگاه، در جیب شما</p>
        <p className="qel-boot-status" data-signed-in={signedIn}>
          {signedIn ? 'وارد شده‌اید' : 'وارد نشده‌اید'}
        </p>
      </section>
    </main>
  )
}
